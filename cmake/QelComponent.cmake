# Warnings and sanitizers shared by every target of the project.
add_library(qel_options INTERFACE)
target_compile_options(qel_options INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(QEL_WERROR)
  target_compile_options(qel_options INTERFACE -Werror)
endif()
if(QEL_SANITIZE)
  target_compile_options(qel_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(qel_options INTERFACE -fsanitize=address,undefined)
endif()

# The heavy headers that test programs share, precompiled once in a program of
# their own and reused by every test program. The host links what the test
# programs link, so that its flags and definitions match theirs.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/qel_test_pch_host.cpp CONTENT "// A test program without tests.\n")
add_executable(qel_test_pch_host ${PROJECT_BINARY_DIR}/qel_test_pch_host.cpp)
target_link_libraries(qel_test_pch_host PRIVATE GTest::gmock GTest::gtest_main nlohmann_json::nlohmann_json qel_asio qel_options)
target_precompile_headers(qel_test_pch_host PRIVATE
  <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp>
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/detached.hpp> <boost/asio/io_context.hpp>
  <boost/asio/post.hpp> <boost/asio/steady_timer.hpp> <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>
  <boost/asio/use_future.hpp>
  <filesystem> <fstream> <map> <memory> <optional> <string> <string_view> <thread> <vector>)

# ccache caches no unit that uses a precompiled header unless told that the
# header's macros and time stamps may be trusted.
function(qel_ccache_pch target)
  if(CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
endfunction()
qel_ccache_pch(qel_test_pch_host)

# qel_test_program(<target>): the shared settings of one test program.
function(qel_test_program target)
  target_link_libraries(${target} PRIVATE GTest::gmock GTest::gtest_main nlohmann_json::nlohmann_json qel_asio qel_options)
  target_precompile_headers(${target} REUSE_FROM qel_test_pch_host)
  # With the precompiled header g++ 12 reports its own std::string code
  # (operator+ of a temporary) as out of bounds in the tests that use it.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-array-bounds -Wno-restrict -Wno-stringop-overflow -Wno-stringop-overread>)
  qel_ccache_pch(${target})
endfunction()

# qel_links_after(<target> <program>...)
#
# A test or benchmark that runs programs needs them built, but only before it
# links: add_dependencies would hold back its compiles too, and the desktop's
# tests then started only once qel-desktop was linked, the build's last minute.
function(qel_links_after target)
  foreach(program IN LISTS ARGN)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
endfunction()

# qel_discover_tests(<target> <label> [<NAME=value>...])
#
# Registers the tests of one GoogleTest program with CTest under <label>, each
# run with QEL_SOURCE_DIR and the given variables in its environment.
# gtest_discover_tests flattens its PROPERTIES into one list, so an
# ENVIRONMENT of several variables would keep only the first; the environment
# is set instead by a script CTest reads right after the discovered tests.
function(qel_discover_tests target label)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS ${label})
  set(environment "QEL_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${ARGN})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_environment.cmake)
  file(GENERATE OUTPUT ${script} CONTENT
"if(${target}_TESTS)
  set_tests_properties(\${${target}_TESTS} PROPERTIES ENVIRONMENT [==[${environment}]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  set_property(GLOBAL APPEND PROPERTY QEL_DISCOVERED_TEST_PROGRAMS ${target})
endfunction()

# qel_component(NAME <target> [DEPS <targets>...] [TEST_DEPS <targets>...] [TEST_ENV <NAME=value>...])
#
# Declares one component in the current folder: a library from src/ with
# its public headers in include/, and, when tests/ has sources, one GoogleTest
# program registered with CTest under the component's label, run with
# QEL_SOURCE_DIR and the TEST_ENV values in its environment. Sources are
# picked up by glob so that a new file needs no CMake edit.
function(qel_component)
  cmake_parse_arguments(C "" "NAME" "DEPS;TEST_DEPS;TEST_ENV" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(srcs)
    add_library(${C_NAME} ${srcs})
    target_include_directories(${C_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${C_NAME} PUBLIC ${C_DEPS} PRIVATE qel_options)
  else()
    add_library(${C_NAME} INTERFACE)
    target_include_directories(${C_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${C_NAME} INTERFACE ${C_DEPS})
  endif()

  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(tests)
    add_executable(${C_NAME}_tests ${tests})
    target_include_directories(${C_NAME}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${C_NAME}_tests PRIVATE ${C_NAME} ${C_TEST_DEPS})
    qel_test_program(${C_NAME}_tests)
    qel_discover_tests(${C_NAME}_tests ${C_NAME} ${C_TEST_ENV})
  endif()
endfunction()

# qel_program(NAME <target> SOURCES <files>... [DEPS <targets>...])
function(qel_program)
  cmake_parse_arguments(P "" "NAME;OUTPUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${P_NAME} ${P_SOURCES})
  target_link_libraries(${P_NAME} PRIVATE ${P_DEPS} qel_options)
  if(P_OUTPUT)
    set_target_properties(${P_NAME} PROPERTIES OUTPUT_NAME ${P_OUTPUT})
  endif()
  set_target_properties(${P_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()

# qel_mcp_server(LIBRARY <target> PROGRAM <output name> NAMESPACE <ns> [DEPS <targets>...])
#
# One MCP server program in the current folder: a library from src/ (all but
# src/main.cpp) with the tool documents of schemas/ embedded as
# `<ns>::embedded_files()`, the program from src/main.cpp, and a GoogleTest
# program from tests/ that finds the built program in QEL_SERVER_BINARY.
function(qel_mcp_server)
  cmake_parse_arguments(S "" "LIBRARY;PROGRAM;NAMESPACE" "DEPS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/src/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/src/main\\.cpp$")
  if(NOT srcs)
    return()
  endif()

  file(GLOB schemas CONFIGURE_DEPENDS ${dir}/schemas/*.schema.json)
  set(embedded ${CMAKE_CURRENT_BINARY_DIR}/embedded_schemas.cpp)
  add_custom_command(
    OUTPUT ${embedded}
    COMMAND ${CMAKE_COMMAND} -DOUT=${embedded} -DNAMESPACE=${S_NAMESPACE} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake ${schemas}
    DEPENDS ${schemas} ${PROJECT_SOURCE_DIR}/cmake/EmbedFiles.cmake
    COMMENT "Embedding the tool documents of ${S_PROGRAM}")

  add_library(${S_LIBRARY} ${srcs} ${embedded})
  target_include_directories(${S_LIBRARY} PUBLIC ${dir}/src)
  target_link_libraries(${S_LIBRARY} PUBLIC ${S_DEPS} PRIVATE qel_options)

  if(NOT EXISTS ${dir}/src/main.cpp)
    return()
  endif()
  string(REPLACE "-" "_" program_target ${S_PROGRAM})
  qel_program(NAME ${program_target} OUTPUT ${S_PROGRAM} SOURCES src/main.cpp DEPS ${S_LIBRARY})

  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
  if(tests)
    add_executable(${S_LIBRARY}_tests ${tests})
    target_include_directories(${S_LIBRARY}_tests PRIVATE ${dir}/tests)
    target_link_libraries(${S_LIBRARY}_tests PRIVATE ${S_LIBRARY})
    qel_test_program(${S_LIBRARY}_tests)
    qel_links_after(${S_LIBRARY}_tests ${program_target})
    qel_discover_tests(${S_LIBRARY}_tests ${S_LIBRARY} "QEL_SERVER_BINARY=$<TARGET_FILE:${program_target}>")
  endif()
endfunction()
