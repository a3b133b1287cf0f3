# One operations-history round over a generated day of technological log,
# against the real qel-mcp-1c-techlog program.
if(TARGET qel_mcp_1c_techlog AND TARGET qel_exec_launcher)
  qel_bench(ops_history_bench ops_history_bench.cpp qel_exec_history qel_exec_launcher fmt::fmt)
  target_sources(ops_history_bench PRIVATE ${PROJECT_SOURCE_DIR}/mcp/local/1c-techlog/tests/tools_operation_workload.cpp)
  target_include_directories(ops_history_bench PRIVATE ${PROJECT_SOURCE_DIR}/mcp/local/1c-techlog/tests
                                                   ${PROJECT_SOURCE_DIR}/client/exec-history/tests)
  target_compile_definitions(ops_history_bench PRIVATE QEL_TECHLOG_BINARY="$<TARGET_FILE:qel_mcp_1c_techlog>")
  qel_links_after(ops_history_bench qel_mcp_1c_techlog)
endif()
