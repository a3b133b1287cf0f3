#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "event_memo.hpp"
#include "http_outbound_mask.hpp"
#include "span_stack.hpp"

namespace qel_observability {
namespace {

// Above every level: nothing passes.
constexpr int kNothing = 5;

// The one process-wide subscriber and, beside it, the most verbose level its
// filter lets through, so that disabled events cost one relaxed load.
std::atomic<std::shared_ptr<Subscriber>> g_subscriber;
std::atomic<int> g_most_verbose{kNothing};

void publish_level(const std::shared_ptr<Subscriber>& subscriber) {
  int level = kNothing;
  if (subscriber) {
    if (auto most = subscriber->filter().most_verbose()) level = static_cast<int>(*most);
  }
  g_most_verbose.store(level, std::memory_order_relaxed);
}

// A layer that logs while handling an event would otherwise recurse.
thread_local bool t_dispatching = false;

// An event as logged, owning what the event only views.
struct HeldEvent {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  std::chrono::system_clock::time_point time;
  std::vector<std::shared_ptr<const SpanData>> spans;
};

// The events held until the known-value mask is read; `holding` spares
// every event the lock once they are released.
struct Held {
  std::atomic<bool> holding{false};
  std::mutex mutex;
  std::vector<HeldEvent> events;
};

Held& held() {
  static Held slot;
  return slot;
}

void dispatch_masked(const Subscriber& subscriber, const Event& event) {
  t_dispatching = true;
  struct Reset {
    ~Reset() { t_dispatching = false; }
  } reset;
  const event_memo::EventScope masked_once;
  subscriber.dispatch(event);
}

// Whether the event was held; under the lock, so that an event logged while
// the held ones are handed on waits for them and keeps its place.
bool held_back(const Event& event) {
  Held& slot = held();
  if (!slot.holding.load(std::memory_order_acquire)) return false;
  const std::scoped_lock lock(slot.mutex);
  if (!slot.holding.load(std::memory_order_relaxed)) return false;
  slot.events.push_back({event.level, std::string(event.target), std::string(event.message),
                         std::vector<Field>(event.fields.begin(), event.fields.end()), event.time,
                         std::vector<std::shared_ptr<const SpanData>>(event.spans.begin(), event.spans.end())});
  return true;
}

}  // namespace

std::string_view level_name(Level level) {
  static constexpr std::array<std::string_view, 5> kNames{"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  return kNames.at(static_cast<std::size_t>(level));
}

Subscriber::Subscriber(Filter filter, std::vector<std::shared_ptr<Layer>> layers)
    : filter_(std::move(filter)), layers_(std::move(layers)) {}

void Subscriber::dispatch(const Event& event) const {
  for (const auto& layer : layers_) layer->on_event(event);
}

void Subscriber::flush() const {
  for (const auto& layer : layers_) layer->flush();
}

bool install(std::shared_ptr<Subscriber> subscriber) {
  std::shared_ptr<Subscriber> expected;
  if (!g_subscriber.compare_exchange_strong(expected, subscriber)) return false;
  publish_level(subscriber);
  return true;
}

bool installed() { return g_subscriber.load() != nullptr; }

std::shared_ptr<Subscriber> replace_for_tests(std::shared_ptr<Subscriber> subscriber) {
  publish_level(nullptr);
  auto previous = g_subscriber.exchange(subscriber);
  publish_level(subscriber);
  return previous;
}

bool enabled(Level level, std::string_view target) {
  if (static_cast<int>(level) < g_most_verbose.load(std::memory_order_relaxed)) return false;
  const auto subscriber = g_subscriber.load();
  return subscriber && subscriber->enabled(level, target);
}

void log(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  if (static_cast<int>(level) < g_most_verbose.load(std::memory_order_relaxed) || t_dispatching) return;
  const auto subscriber = g_subscriber.load();
  if (!subscriber || !subscriber->enabled(level, target)) return;
  const Event event{
      .level = level,
      .target = target,
      .message = message,
      .fields = std::span<const Field>(fields.begin(), fields.size()),
      .time = std::chrono::system_clock::now(),
      .spans = detail::current_spans(),
  };
  if (held_back(event)) return;
  outbound_mask::before_event();
  dispatch_masked(*subscriber, event);
}

void hold_events() { held().holding.store(true, std::memory_order_release); }

void release_held_events() {
  Held& slot = held();
  if (!slot.holding.load(std::memory_order_acquire)) return;
  // Outside the lock: what catching up logs is held and handed on too.
  outbound_mask::before_event();
  const std::scoped_lock lock(slot.mutex);
  if (!slot.holding.load(std::memory_order_relaxed)) return;
  const auto subscriber = g_subscriber.load();
  for (const HeldEvent& h : slot.events) {
    if (!subscriber) break;
    dispatch_masked(*subscriber, {.level = h.level, .target = h.target, .message = h.message, .fields = h.fields,
                                  .time = h.time, .spans = h.spans});
  }
  slot.events.clear();
  slot.holding.store(false, std::memory_order_release);
}

}  // namespace qel_observability
