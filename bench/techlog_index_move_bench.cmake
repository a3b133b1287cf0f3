# The move of a 1 GiB technological-log index through its command, next to
# cp of the same file to the same folder in the same run.
qel_bench(techlog_index_move_bench techlog_index_move_bench.cpp qel_executor fmt::fmt)
target_include_directories(techlog_index_move_bench PRIVATE ${PROJECT_SOURCE_DIR}/client/executor/src)
