#include "format/record_props.hpp"

#include <algorithm>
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

}  // namespace

void RecordProps::finish() {
  // Entries come in record order, so the text offset breaks ties by order.
  const auto before = [this](const Entry& a, const Entry& b) {
    const int order = compare(key_of(a), key_of(b));
    return order < 0 || (order == 0 && a.key_at < b.key_at);
  };
  std::sort(entries_.begin(), entries_.end(), before);
  const auto same = [this](const Entry& a, const Entry& b) { return key_of(a) == key_of(b); };
  if (std::adjacent_find(entries_.begin(), entries_.end(), same) == entries_.end()) return;
  number_repeats();
  std::sort(entries_.begin(), entries_.end(), before);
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
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [this](const Entry& entry, std::string_view name) { return key_of(entry) < name; });
  if (at == entries_.end() || key_of(*at) != key) return std::nullopt;
  return value_of(*at);
}

RecordProps::Item RecordProps::item(std::size_t index) const {
  const auto& entry = entries_[index];
  return {key_of(entry), value_of(entry)};
}

}  // namespace qel_techlog_server::format::parser
