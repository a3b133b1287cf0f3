# A month's report of a busy server built over a generated store, next to
# the same aggregation as plain SQL on the same file.
qel_bench(report_build_bench report_build_bench.cpp qel_exec_reports fmt::fmt)
target_include_directories(report_build_bench PRIVATE ${PROJECT_SOURCE_DIR}/client/exec-reports/tests ${PROJECT_SOURCE_DIR}/client/platform/include)
