// Work over independent items of one grouping cut into runs of consecutive
// items, each on a thread of its own; what each run gives is put together
// in item order, so the result is the one a single thread gives.
#pragma once

#include <algorithm>
#include <cstddef>

#include "qel_base/threads.hpp"

namespace qel_techlog_server::grouping::operations::chunks {

inline std::size_t chunk_count(std::size_t items, unsigned threads) {
  return std::max<std::size_t>(1, std::min<std::size_t>(items, threads));
}

// Calls `work(chunk, begin, end)` for each of `chunk_count(items, threads)`
// runs of items; the first runs on the calling thread.
template <class Work>
void for_chunks(std::size_t items, unsigned threads, Work&& work) {
  const auto count = chunk_count(items, threads);
  const auto bound = [&](std::size_t chunk) { return items * chunk / count; };
  qel_base::on_threads(count, [&](std::size_t chunk) { work(chunk, bound(chunk), bound(chunk + 1)); });
}

}  // namespace qel_techlog_server::grouping::operations::chunks
