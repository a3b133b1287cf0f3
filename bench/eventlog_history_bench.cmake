# One event-log history round against the real event-log server program; the
# same program run with --e2e checks the rounds' results against the server.
qel_bench(eventlog_history_bench eventlog_history_bench.cpp qel_exec_history qel_exec_launcher fmt::fmt)
target_include_directories(eventlog_history_bench PRIVATE ${PROJECT_SOURCE_DIR}/mcp/local/1c-eventlog/tests)
target_compile_definitions(eventlog_history_bench PRIVATE QEL_EVENTLOG_SERVER="$<TARGET_FILE:qel_mcp_1c_eventlog>")
qel_links_after(eventlog_history_bench qel_mcp_1c_eventlog)
add_test(NAME eventlog_history_e2e COMMAND eventlog_history_bench --e2e)
set_tests_properties(eventlog_history_e2e PROPERTIES LABELS qel_exec_history)
