# The event-log server driven by the official MCP TypeScript SDK client.
# Needs node and npm; the SDK is installed once per lock file into the cache.
find_program(QEL_NODE node)
find_program(QEL_NPM npm)
if(QEL_NODE AND QEL_NPM AND TARGET qel_mcp_1c_eventlog)
  add_test(NAME qel_eventlog_server_mcp_sdk
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/run.sh $<TARGET_FILE:qel_mcp_1c_eventlog>
            ${CMAKE_CURRENT_LIST_DIR}/../fixtures/text)
  set_tests_properties(qel_eventlog_server_mcp_sdk PROPERTIES LABELS qel_eventlog_server)
endif()
