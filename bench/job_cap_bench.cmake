# The background CPU cap on Linux over a few seconds of busy servers, next to
# an uncapped busy process; skips where no delegated cgroup can be made.
qel_bench(job_cap_bench job_cap_bench.cpp qel_exec_core)
