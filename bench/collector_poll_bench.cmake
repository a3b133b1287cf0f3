qel_bench(collector_poll_bench collector_poll_bench.cpp qel_exec_history qel_platform fmt::fmt)
# The benchmark starts its PostgreSQL with the tests' own fixture.
target_include_directories(collector_poll_bench PRIVATE ${PROJECT_SOURCE_DIR}/client/exec-history/tests)
