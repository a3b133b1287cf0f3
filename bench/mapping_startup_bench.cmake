# Start-up and the first window command beside a large stored mapping, and
# the mapping's read into its mask beside a plain SQLite read.
qel_bench(mapping_startup_bench mapping_startup_bench.cpp qel_exec_core qel_platform fmt::fmt nlohmann_json::nlohmann_json qel_asio)
target_include_directories(mapping_startup_bench PRIVATE ${PROJECT_SOURCE_DIR}/client/desktop/tests)
qel_links_after(mapping_startup_bench qel-desktop)
target_compile_definitions(mapping_startup_bench PRIVATE QEL_DESKTOP_BINARY="$<TARGET_FILE:qel-desktop>")
