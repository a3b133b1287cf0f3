#include "event_memo.hpp"

#include <vector>

namespace qel_observability::event_memo {

namespace {

struct Entry {
  const void* mask_id;
  std::string text;
  std::string masked;
};

// An event carries a few texts: a short list is searched faster than a map.
struct Memo {
  bool active = false;
  std::vector<Entry> entries;
};

thread_local Memo t_memo;

}  // namespace

EventScope::EventScope() { t_memo.active = true; }

EventScope::~EventScope() {
  t_memo.active = false;
  t_memo.entries.clear();
}

std::string masked(std::string_view text, const void* mask_id, const std::function<std::string(std::string_view)>& mask) {
  if (!t_memo.active) return mask(text);
  for (const Entry& entry : t_memo.entries) {
    if (entry.mask_id == mask_id && entry.text == text) return entry.masked;
  }
  std::string out = mask(text);
  t_memo.entries.push_back({mask_id, std::string(text), out});
  return out;
}

}  // namespace qel_observability::event_memo
