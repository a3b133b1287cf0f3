# One collector step (sampling, queueing and a batch write into metrics.sqlite)
# against a bare write of the same points.
qel_bench(collector_step_bench collector_step_bench.cpp qel_executor_collector qel_metrics_store fmt::fmt)
