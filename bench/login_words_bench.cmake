# The ordinary-word judgement of an answer's logins on a 1 MiB answer, next
# to the same answer masked without it.
qel_bench(login_words_bench login_words_bench.cpp qel_exec_core fmt::fmt)
