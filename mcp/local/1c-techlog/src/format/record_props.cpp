#include "format/record_props.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>

#include <fmt/format.h>

namespace qel_techlog_server::format::parser {

void RecordProps::add(std::string_view key, std::string_view value) {
  open(key);
  text_.append(value);
  close();
}

void RecordProps::open(std::string_view key) {
  Entry entry;
  entry.key_at = text_.size();
  entry.key_size = key.size();
  text_.append(key);
  entry.value_at = text_.size();
  entries_.push_back(entry);
}

std::string_view RecordProps::open_value() const {
  const auto& entry = entries_.back();
  return std::string_view(text_).substr(entry.value_at);
}

void RecordProps::close() {
  auto& entry = entries_.back();
  entry.value_size = text_.size() - entry.value_at;
}

void RecordProps::keep(std::string_view text) {
  text_.assign(text);
  if (dropped_.empty()) return;
  std::size_t next = 0;
  for (auto& entry : entries_) {
    if (entry.drops) next = leave_out_drops(entry, next);
  }
  dropped_.clear();
}

// In place: the value only shrinks.
std::size_t RecordProps::leave_out_drops(Entry& entry, std::size_t next) {
  char* const base = text_.data();
  const std::size_t end = entry.value_at + entry.value_size;
  std::size_t from = entry.value_at;
  std::size_t to = entry.value_at;
  for (; next < dropped_.size() && dropped_[next] < end; ++next) {
    const std::size_t dropped = dropped_[next];
    std::memmove(base + to, base + from, dropped - from);
    to += dropped - from;
    from = dropped + 1;
  }
  std::memmove(base + to, base + from, end - from);
  entry.value_size = to + (end - from) - entry.value_at;
  entry.drops = false;
  return next;
}

namespace {

// The order of std::string, byte by byte as unsigned; names mostly differ
// in their first bytes, where a library call would cost more than the work.
int compare(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The first eight bytes, zero-padded, most significant first: a smaller head
// is a smaller name, and only names with equal heads need the bytes compared.
// `readable`: bytes that may be read from the key's start, at least its size.
[[gnu::always_inline]] inline std::uint64_t head_of(std::string_view key, std::size_t readable) {
  std::uint64_t head = 0;
  if (readable >= sizeof head) {
    std::memcpy(&head, key.data(), sizeof head);
    head = std::byteswap(head);
    return key.size() >= sizeof head ? head : head & ~(~std::uint64_t{0} >> (8 * key.size()));
  }
  for (std::size_t i = 0; i < key.size(); ++i) {
    head |= std::uint64_t{static_cast<unsigned char>(key[i])} << (56 - 8 * i);
  }
  return head;
}

}  // namespace

bool RecordProps::before(const Order& a, const Order& b) const {
  if (a.head != b.head) return a.head < b.head;
  const Entry& x = entries_[a.index];
  const Entry& y = entries_[b.index];
  const int order = compare(key_of(x), key_of(y));
  return order < 0 || (order == 0 && x.key_at < y.key_at);
}

// Sorts small numbers beside the entries, then moves each entry once:
// entries are large. Properties come in much the same order record after
// record, so the branches of an insertion sort mostly predict well.
bool RecordProps::sort_by_name() {
  const std::size_t count = entries_.size();
  sorted_.resize(count);
  bool distinct = count <= kPackedAtMost;
  if (distinct) {
    // Seven bytes of the head and the entry's index in one number: one
    // comparison orders by head and then by record order.
    packed_.resize(count);
    std::uint64_t hash = count;
    for (std::size_t i = 0; i < count; ++i) {
      Entry& entry = entries_[i];
      entry.key_head = head_of(key_of(entry), text_.size() - entry.key_at);
      packed_[i] = (entry.key_head & ~std::uint64_t{0xFF}) | i;
      hash = (hash ^ packed_[i]) * 0x9E3779B97F4A7C15ULL;
    }
    const auto& sorted = sorted_packed(hash);
    for (std::size_t i = 0; i < count; ++i) {
      sorted_[i] = entries_[sorted[i] & 0xFF];
      distinct = distinct && (i == 0 || (sorted[i] >> 8) != (sorted[i - 1] >> 8));
    }
  } else {
    for (auto& entry : entries_) entry.key_head = head_of(key_of(entry), text_.size() - entry.key_at);
  }
  if (!distinct) {
    // Equal heads: names that differ past their first bytes, or repeat.
    // Entries come in record order, so the text offset breaks ties by order.
    order_.resize(count);
    for (std::size_t i = 0; i < count; ++i) order_[i] = Order{entries_[i].key_head, i};
    std::sort(order_.begin(), order_.end(), [this](const Order& a, const Order& b) { return before(a, b); });
    for (std::size_t i = 0; i < count; ++i) sorted_[i] = entries_[order_[i].index];
  }
  entries_.swap(sorted_);
  return distinct;
}

// The sort is a function of the packed names alone, so a record packed
// alike takes the order kept for it.
const std::vector<std::uint64_t>& RecordProps::sorted_packed(std::uint64_t hash) {
  KnownOrder& known = known_[hash >> (64 - kKnownOrderBits)];
  const std::size_t count = packed_.size();
  bool same = known.given.size() == count;
  for (std::size_t i = 0; same && i < count; ++i) same = known.given[i] == packed_[i];
  if (same) return known.sorted;
  known.given = packed_;
  for (std::size_t i = 1; i < count; ++i) {
    const std::uint64_t moved = packed_[i];
    std::size_t at = i;
    for (; at > 0 && moved < packed_[at - 1]; --at) packed_[at] = packed_[at - 1];
    packed_[at] = moved;
  }
  known.sorted = packed_;
  return known.sorted;
}

void RecordProps::finish() {
  // Distinct heads are distinct names: nothing repeats.
  if (sort_by_name()) return;
  const auto same = [this](const Entry& a, const Entry& b) { return a.key_head == b.key_head && key_of(a) == key_of(b); };
  if (std::adjacent_find(entries_.begin(), entries_.end(), same) == entries_.end()) return;
  number_repeats();
  sort_by_name();
}

// Rare: a repeated name takes the first free "name#N", in record order.
void RecordProps::number_repeats() {
  std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.key_at < b.key_at; });
  std::set<std::string, std::less<>> taken;
  std::vector<std::pair<std::string, std::string>> named;
  named.reserve(entries_.size());
  for (const auto& entry : entries_) {
    std::string name(key_of(entry));
    for (unsigned n = 2; taken.contains(name); ++n) name = fmt::format("{}#{}", key_of(entry), n);
    taken.insert(name);
    named.emplace_back(std::move(name), std::string(value_of(entry)));
  }
  clear();
  for (const auto& [key, value] : named) add(key, value);
}

std::optional<std::string_view> RecordProps::find(std::string_view key) const {
  const std::uint64_t head = head_of(key, key.size());
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), key, [&](const Entry& entry, std::string_view name) {
    return entry.key_head != head ? entry.key_head < head : key_of(entry) < name;
  });
  if (at == entries_.end() || key_of(*at) != key) return std::nullopt;
  return value_of(*at);
}

RecordProps::Item RecordProps::item(std::size_t index) const {
  const auto& entry = entries_[index];
  return {key_of(entry), value_of(entry)};
}

}  // namespace qel_techlog_server::format::parser
