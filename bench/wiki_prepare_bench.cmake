qel_bench(wiki_prepare_bench wiki_prepare_bench.cpp qel_exec_wiki fmt::fmt)
