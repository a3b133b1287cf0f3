// Texts masked while one event is dispatched. Every layer masks the same
// message and fields; with the known-value mask installed that costs more
// than the patterns alone, so each text is masked once an event, on the
// thread that logs it, and the layers share the result.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qel_observability::event_memo {

// Marks the dispatch of one event on this thread; what it kept is dropped
// when the guard goes.
class EventScope {
 public:
  EventScope();
  ~EventScope();
  EventScope(const EventScope&) = delete;
  EventScope& operator=(const EventScope&) = delete;
};

// `mask(text)`, computed once a dispatched event for each text and `mask`
// (told apart by `mask_id`); outside a dispatch every time.
std::string masked(std::string_view text, const void* mask_id, const std::function<std::string(std::string_view)>& mask);

}  // namespace qel_observability::event_memo
