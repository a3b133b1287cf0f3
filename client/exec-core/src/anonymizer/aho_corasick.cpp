#include "qel_exec_core/anonymizer/aho_corasick.hpp"

#include <algorithm>
#include <future>
#include <span>
#include <numeric>

namespace qel_exec_core::anonymizer {

namespace {

constexpr std::uint32_t kRoot = 0;
constexpr std::uint32_t kNoRow = ~std::uint32_t{0};

// From this many patterns on, the sort is made in parts on threads of their
// own and the parts merged: sorting is a good part of a large list's build.
constexpr std::size_t kSortedApartFrom = 1u << 16;
constexpr std::size_t kSortParts = 8;

// `order` sorted by the patterns' bytes, equal ones by index.
void sort_by_bytes(std::vector<std::uint32_t>& order, const PatternTexts& patterns) {
  const auto before = [&](std::uint32_t a, std::uint32_t b) { return patterns[a] < patterns[b]; };
  if (order.size() < kSortedApartFrom) {
    std::ranges::stable_sort(order, before);
    return;
  }
  // Parts in index order, each sorted stably, merged stably: equal patterns
  // keep their index order, as one stable sort keeps it.
  std::vector<std::size_t> bounds;
  for (std::size_t k = 0; k <= kSortParts; ++k) bounds.push_back(order.size() * k / kSortParts);
  const auto at = [&](std::size_t bound) { return order.begin() + static_cast<std::ptrdiff_t>(bound); };
  std::vector<std::future<void>> sorting;
  for (std::size_t k = 1; k < kSortParts; ++k) {
    sorting.push_back(
        std::async(std::launch::async, [&, k] { std::stable_sort(at(bounds[k]), at(bounds[k + 1]), before); }));
  }
  std::stable_sort(at(bounds[0]), at(bounds[1]), before);
  for (auto& part : sorting) part.get();
  for (std::size_t width = 1; width < kSortParts; width *= 2) {
    std::vector<std::future<void>> merging;
    for (std::size_t k = 0; k + width < kSortParts; k += 2 * width) {
      const std::size_t end = std::min(k + 2 * width, kSortParts);
      merging.push_back(std::async(std::launch::async, [&, k, width, end] {
        std::inplace_merge(at(bounds[k]), at(bounds[k + width]), at(bounds[end]), before);
      }));
    }
    for (auto& merge : merging) merge.get();
  }
}

}  // namespace

std::uint32_t AhoCorasick::next(std::uint32_t state, std::uint8_t byte) const {
  for (;;) {
    if (state == kRoot) return root_next_[byte];
    const auto first = edges_.begin() + edge_begin_[state];
    const auto last = edges_.begin() + edge_begin_[state + 1];
    const auto it = std::lower_bound(first, last, byte, [](const Edge& e, std::uint8_t b) { return e.byte < b; });
    if (it != last && it->byte == byte) return it->target;
    state = fail_[state];
  }
}

void AhoCorasick::link_children(std::span<const std::uint32_t> states, std::vector<std::uint32_t>& children) {
  for (const std::uint32_t state : states) {
    for (std::uint32_t i = edge_begin_[state]; i < edge_begin_[state + 1]; ++i) {
      const Edge edge = edges_[i];
      const std::uint32_t fail = next(fail_[state], edge.byte);
      fail_[edge.target] = fail;
      output_link_[edge.target] = output_begin_[fail] != output_begin_[fail + 1] ? fail : output_link_[fail];
      children.push_back(edge.target);
    }
  }
}

// A state's links depend only on states nearer the root, so one depth's
// states are linked at once, split among threads where there are many: the
// links of a large list are most of its build.
std::vector<std::uint32_t> AhoCorasick::link_level(const std::vector<std::uint32_t>& level) {
  const std::size_t threads = std::min<std::size_t>(kLinkThreads, level.size() / kStatesPerLinkThread);
  std::vector<std::uint32_t> children;
  if (threads < 2) {
    link_children(level, children);
    return children;
  }
  const std::size_t share = (level.size() + threads - 1) / threads;
  std::vector<std::vector<std::uint32_t>> found(threads);
  std::vector<std::future<void>> running;
  for (std::size_t t = 1; t < threads; ++t) {
    const std::span<const std::uint32_t> part =
        std::span(level).subspan(t * share, std::min(share, level.size() - std::min(level.size(), t * share)));
    running.push_back(std::async(std::launch::async, [this, part, &out = found[t]] { link_children(part, out); }));
  }
  link_children(std::span(level).first(std::min(share, level.size())), found[0]);
  for (auto& thread : running) thread.get();
  std::size_t total = 0;
  for (const auto& part : found) total += part.size();
  children.reserve(total);
  for (const auto& part : found) children.insert(children.end(), part.begin(), part.end());
  return children;
}

void PatternTexts::append(const PatternTexts& other) {
  const std::size_t offset = bytes_.size();
  bytes_.append(other.bytes_);
  for (const std::size_t end : other.ends_) ends_.push_back(offset + end);
}

std::expected<AhoCorasick, std::string> AhoCorasick::build(const std::vector<std::string>& patterns,
                                                           std::size_t max_states) {
  PatternTexts texts;
  std::size_t bytes = 0;
  for (const std::string& p : patterns) bytes += p.size();
  texts.reserve(patterns.size(), bytes);
  for (const std::string& p : patterns) texts.add(p);
  return build(std::move(texts), max_states);
}

std::expected<AhoCorasick, std::string> AhoCorasick::build(PatternTexts patterns, std::size_t max_states) {
  AhoCorasick ac;
  ac.lengths_.reserve(patterns.size());
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (patterns[i].empty()) return std::unexpected(std::string("empty pattern"));
    ac.lengths_.push_back(static_cast<std::uint32_t>(patterns[i].size()));
  }

  // Insert in byte order: each pattern shares the trie path of its common
  // prefix with the one before it, and each state's edges come out sorted.
  std::vector<std::uint32_t> order(patterns.size());
  std::iota(order.begin(), order.end(), 0u);
  sort_by_bytes(order, patterns);

  // Reserved for every byte of every pattern: grown by doubling instead, the
  // edges of a large list would for a moment be held one and a half times,
  // while pages reserved and never written cost no memory. The states are
  // made one an edge, in order: state k enters by edge k - 1.
  std::size_t bytes = 0;
  for (const std::uint32_t length : ac.lengths_) bytes += length;
  std::vector<std::uint32_t> parents;
  std::vector<std::uint8_t> entering;
  parents.reserve(std::min(bytes, max_states));
  entering.reserve(std::min(bytes, max_states));
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;  // (state, pattern)
  ends.reserve(patterns.size());
  std::vector<std::uint32_t> path{kRoot};                     // states along the previous pattern
  std::string_view previous;
  std::uint32_t state_count = 1;
  for (const std::uint32_t id : order) {
    const std::string_view p = patterns[id];
    const std::size_t common =
        static_cast<std::size_t>(std::mismatch(p.begin(), p.end(), previous.begin(), previous.end()).first - p.begin());
    path.resize(common + 1);
    for (std::size_t i = common; i < p.size(); ++i) {
      if (state_count >= max_states) return std::unexpected(std::string("automaton state limit exceeded"));
      parents.push_back(path.back());
      entering.push_back(static_cast<std::uint8_t>(p[i]));
      path.push_back(state_count++);
    }
    ends.emplace_back(path.back(), id);
    previous = p;
  }
  patterns = {};
  order = {};

  // Edges grouped by parent; insertion order keeps them sorted by byte.
  ac.edge_begin_.assign(state_count + 1, 0);
  for (const std::uint32_t parent : parents) ++ac.edge_begin_[parent + 1];
  std::partial_sum(ac.edge_begin_.begin(), ac.edge_begin_.end(), ac.edge_begin_.begin());
  ac.edges_.resize(parents.size());
  // Each state's begin is its cursor while its edges are placed, and ends
  // as the next state's begin: moved back by one place, it is a begin again.
  for (std::uint32_t k = 0; k < parents.size(); ++k) ac.edges_[ac.edge_begin_[parents[k]]++] = {entering[k], k + 1};
  std::shift_right(ac.edge_begin_.begin(), ac.edge_begin_.end(), 1);
  ac.edge_begin_[0] = 0;
  parents = {};
  entering = {};

  ac.output_begin_.assign(state_count + 1, 0);
  for (const auto& [state, id] : ends) ++ac.output_begin_[state + 1];
  std::partial_sum(ac.output_begin_.begin(), ac.output_begin_.end(), ac.output_begin_.begin());
  // Inserted in byte order, the patterns end at states that only grow, and
  // a state's patterns in index order: the outputs are the ends' patterns.
  if (!std::ranges::is_sorted(ends)) std::ranges::sort(ends);
  ac.outputs_.reserve(ends.size());
  for (const auto& [state, id] : ends) ac.outputs_.push_back(id);
  ends = {};

  // Failure and output links, breadth first.
  ac.root_next_.assign(256, kRoot);
  ac.fail_.assign(state_count, kRoot);
  ac.output_link_.assign(state_count, kRoot);
  std::vector<std::uint32_t> level;
  for (std::uint32_t i = ac.edge_begin_[kRoot]; i < ac.edge_begin_[kRoot + 1]; ++i) {
    ac.root_next_[ac.edges_[i].byte] = ac.edges_[i].target;
    level.push_back(ac.edges_[i].target);
  }
  while (!level.empty()) level = ac.link_level(level);
  ac.shallow_row_.assign(256, kNoRow);
  for (std::uint32_t i = ac.edge_begin_[kRoot]; i < ac.edge_begin_[kRoot + 1]; ++i) {
    const Edge edge = ac.edges_[i];
    ac.shallow_row_[edge.byte] = static_cast<std::uint32_t>(ac.shallow_next_.size() / 256);
    for (unsigned byte = 0; byte < 256; ++byte) {
      ac.shallow_next_.push_back(ac.next(edge.target, static_cast<std::uint8_t>(byte)));
    }
  }
  return ac;
}

std::vector<AhoCorasick::Match> AhoCorasick::find_all(std::string_view text) const {
  std::vector<Match> matches;
  std::uint32_t state = kRoot;
  std::uint32_t row = kNoRow;  // of `state` when it is one byte deep
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    const auto byte = static_cast<std::uint8_t>(text[pos]);
    state = row != kNoRow ? shallow_next_[row * 256 + byte] : next(state, byte);
    // A state one byte deep is only ever entered by its byte from the root,
    // which is also where a failure from any deeper state ends up.
    row = state != kRoot && state == root_next_[byte] ? shallow_row_[byte] : kNoRow;
    // Deeper states first: longer patterns before their suffixes.
    for (std::uint32_t s = state; s != kRoot; s = output_link_[s]) {
      for (std::uint32_t i = output_begin_[s]; i < output_begin_[s + 1]; ++i) {
        const std::uint32_t id = outputs_[i];
        matches.push_back({id, pos + 1 - lengths_[id], pos + 1});
      }
    }
  }
  return matches;
}

}  // namespace qel_exec_core::anonymizer
