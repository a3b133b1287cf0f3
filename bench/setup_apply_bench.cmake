# One «Настроить» of the technological log through the setup engine and the
# launcher against bare spawns, initializes and calls of the same servers.
qel_bench(setup_apply_bench setup_apply_bench.cpp qel_executor qel_fake_mcp_server_path fmt::fmt)
target_include_directories(setup_apply_bench PRIVATE ${PROJECT_SOURCE_DIR}/client/executor/src)
target_compile_definitions(setup_apply_bench PRIVATE QEL_TECHLOG_BINARY="$<TARGET_FILE:qel_mcp_1c_techlog>")
qel_links_after(setup_apply_bench qel_mcp_1c_techlog)
