#include <array>
#include <atomic>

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
  outbound_mask::before_event();
  t_dispatching = true;
  struct Reset {
    ~Reset() { t_dispatching = false; }
  } reset;
  const event_memo::EventScope masked_once;
  subscriber->dispatch(event);
}

}  // namespace qel_observability
