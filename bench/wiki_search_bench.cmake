qel_bench(wiki_search_bench wiki_search_bench.cpp qel_exec_wiki fmt::fmt)
# The benchmark builds the search expression with the server's own helper.
target_include_directories(wiki_search_bench PRIVATE ${PROJECT_SOURCE_DIR}/client/exec-wiki/src)
