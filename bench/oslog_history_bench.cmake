# One OS-log history round over a million entries of a journal of the
# program's own, next to journalctl reading the same entries.
qel_bench(oslog_history_bench oslog_history_bench.cpp qel_exec_history fmt::fmt)
target_include_directories(oslog_history_bench PRIVATE ${PROJECT_SOURCE_DIR}/client/exec-history/tests)
