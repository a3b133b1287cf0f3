# System libraries from Debian's packages (scripts/setup installs them).
find_package(Threads REQUIRED)
find_package(Boost 1.81.0 EXACT REQUIRED COMPONENTS url CONFIG)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n data)
find_package(nlohmann_json 3.11 REQUIRED)
# simdjson: the quick first reading of JSON text (libsimdjson-dev).
find_package(simdjson 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
find_package(pugixml REQUIRED)
# libxml2: the pull reader for XML files too large for a tree (libxml2-dev).
find_package(LibXml2 REQUIRED)
find_package(yaml-cpp REQUIRED)
if(QEL_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Boost.Asio and Beast in their separate-compilation mode: their non-template
# code is built once here, and every unit that includes them must see the
# same definitions, so they travel with the target.
add_library(qel_asio STATIC
  ${PROJECT_SOURCE_DIR}/third_party/boost/asio.cpp
  ${PROJECT_SOURCE_DIR}/third_party/boost/beast.cpp)
target_link_libraries(qel_asio PUBLIC Boost::headers Boost::url OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
target_compile_definitions(qel_asio PUBLIC
  BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
