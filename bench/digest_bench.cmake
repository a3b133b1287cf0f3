# The assistant's three digests over a generated busy store, each next to
# SQLite reading the same rows, and the report digest next to the bare build.
qel_bench(digest_bench digest_bench.cpp qel_executor fmt::fmt)
target_include_directories(digest_bench PRIVATE ${PROJECT_SOURCE_DIR}/client/executor/src ${PROJECT_SOURCE_DIR}/client/exec-reports/tests ${PROJECT_SOURCE_DIR}/client/platform/include)
