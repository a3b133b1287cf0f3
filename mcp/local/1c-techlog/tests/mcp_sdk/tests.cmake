# The technological-log server driven by the official MCP TypeScript SDK client.
# Needs node and npm; the SDK is installed once per lock file into the cache.
find_program(QEL_NODE node)
find_program(QEL_NPM npm)
if(QEL_NODE AND QEL_NPM AND TARGET qel_mcp_1c_techlog)
  add_test(NAME qel_techlog_server_mcp_sdk
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/run.sh $<TARGET_FILE:qel_mcp_1c_techlog>)
  set_tests_properties(qel_techlog_server_mcp_sdk PROPERTIES LABELS qel_techlog_server)
endif()
