# The collector program's CPU and memory while it runs steadily.
qel_bench(collector_process_bench collector_process_bench.cpp qel_platform)
qel_links_after(collector_process_bench qel_executor_bin)
target_compile_definitions(collector_process_bench PRIVATE QEL_EXECUTOR_BINARY="$<TARGET_FILE:qel_executor_bin>")
