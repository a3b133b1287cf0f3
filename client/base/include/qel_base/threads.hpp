// Work cut into parts that share nothing they write: part 0 runs on the
// caller's thread, every other part on a thread of its own, and the call
// returns once all of them are done.
#pragma once

#include <cstddef>
#include <thread>
#include <vector>

namespace qel_base {

template <class Work>
void on_threads(std::size_t parts, const Work& work) {
  std::vector<std::jthread> others;
  for (std::size_t part = 1; part < parts; ++part) others.emplace_back(work, part);
  if (parts > 0) work(std::size_t{0});
}

}  // namespace qel_base
