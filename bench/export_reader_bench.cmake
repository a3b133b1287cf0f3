# One key-operation export of the size limit read by the history's reader,
# next to xmllint --stream over the same file.
if(TARGET qel_exec_history)
  qel_bench(export_reader_bench export_reader_bench.cpp qel_exec_history fmt::fmt)
endif()
