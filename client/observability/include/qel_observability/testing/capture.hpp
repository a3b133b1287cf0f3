// Records log events in memory so that tests can check what a component
// logged: level, target, message, fields and the names of the open spans.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "qel_observability/log.hpp"

namespace qel_observability::testing {

struct CapturedEvent {
  Level level = Level::Info;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  // Outermost first.
  std::vector<std::string> spans;

  const FieldValue* field(std::string_view name) const {
    const auto it = std::ranges::find(fields, name, &Field::name);
    return it == fields.end() ? nullptr : &it->value;
  }

  // Any field value as text: numbers in decimal, booleans as true/false.
  std::optional<std::string> field_text(std::string_view name) const {
    const FieldValue* value = field(name);
    if (value == nullptr) return std::nullopt;
    return std::visit(
        [](const auto& v) -> std::string {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            return v;
          } else if constexpr (std::is_same_v<T, DebugText>) {
            return v.text;
          } else {
            return fmt::format("{}", v);
          }
        },
        *value);
  }
};

class CaptureLayer final : public Layer {
 public:
  void on_event(const Event& event) override {
    CapturedEvent captured{
        .level = event.level,
        .target = std::string(event.target),
        .message = std::string(event.message),
        .fields = {event.fields.begin(), event.fields.end()},
        .spans = {},
    };
    for (const auto& span : event.spans) captured.spans.push_back(span->name);
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(captured));
  }

  std::vector<CapturedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // The first event with this level, target and message.
  std::optional<CapturedEvent> find(Level level, std::string_view target, std::string_view message) const {
    std::lock_guard lock(mutex_);
    const auto it = std::ranges::find_if(events_, [&](const CapturedEvent& e) {
      return e.level == level && e.target == target && e.message == message;
    });
    if (it == events_.end()) return std::nullopt;
    return *it;
  }

  bool contains(Level level, std::string_view target, std::string_view message) const {
    return find(level, target, message).has_value();
  }

  // Events with this target, in the order they were logged.
  std::vector<CapturedEvent> with_target(std::string_view target) const {
    std::lock_guard lock(mutex_);
    std::vector<CapturedEvent> out;
    std::ranges::copy_if(events_, std::back_inserter(out), [&](const CapturedEvent& e) { return e.target == target; });
    return out;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedEvent> events_;
};

// Installs a capture layer at trace level for every target for the guard's
// lifetime and puts the previous subscriber back afterwards.
class ScopedCapture {
 public:
  ScopedCapture() : ScopedCapture("trace") {}
  explicit ScopedCapture(std::string_view directives)
      : layer_(std::make_shared<CaptureLayer>()),
        previous_(replace_for_tests(std::make_shared<Subscriber>(
            Filter::parse(directives).value(), std::vector<std::shared_ptr<Layer>>{layer_}))) {}
  ScopedCapture(const ScopedCapture&) = delete;
  ScopedCapture& operator=(const ScopedCapture&) = delete;
  ~ScopedCapture() { replace_for_tests(previous_); }

  CaptureLayer& layer() { return *layer_; }
  const CaptureLayer* operator->() const { return layer_.get(); }
  CaptureLayer* operator->() { return layer_.get(); }

 private:
  std::shared_ptr<CaptureLayer> layer_;
  std::shared_ptr<Subscriber> previous_;
};

}  // namespace qel_observability::testing
