// Structured logging: events with a target, a level, a fixed message and
// named fields, filtered by directives and handed to layers (the error
// stream, files, crash reports, the log server).
//
// Targets and messages are literal texts chosen where the event is logged;
// values travel in fields so that layers can mask or convert them by name.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace qel_observability {

enum class Level : std::uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);

// A value recorded through its debug form: layers write it as a string.
struct DebugText {
  std::string text;
  friend bool operator==(const DebugText&, const DebugText&) = default;
};

using FieldValue = std::variant<bool, std::int64_t, std::uint64_t, double, std::string, DebugText>;

struct Field {
  std::string name;
  FieldValue value;

  Field(std::string_view n, bool v) : name(n), value(v) {}
  template <std::signed_integral T>
    requires(!std::same_as<T, bool>)
  Field(std::string_view n, T v) : name(n), value(static_cast<std::int64_t>(v)) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Field(std::string_view n, T v) : name(n), value(static_cast<std::uint64_t>(v)) {}
  Field(std::string_view n, double v) : name(n), value(v) {}
  Field(std::string_view n, std::string_view v) : name(n), value(std::string(v)) {}
  Field(std::string_view n, const char* v) : name(n), value(std::string(v)) {}
  Field(std::string_view n, std::string v) : name(n), value(std::move(v)) {}
  Field(std::string_view n, DebugText v) : name(n), value(std::move(v)) {}
};

// One open span: a name, the level it was opened at, and its fields.
struct SpanData {
  std::string name;
  std::string target;
  Level level = Level::Info;
  std::vector<Field> fields;
};

struct Event {
  Level level = Level::Info;
  std::string_view target;
  std::string_view message;
  std::span<const Field> fields;
  std::chrono::system_clock::time_point time;
  // The spans the event was logged in, outermost first.
  std::span<const std::shared_ptr<const SpanData>> spans;
};

// A sink for events that passed the filter. Layers are called on the thread
// that logs and must not block it for long.
class Layer {
 public:
  virtual ~Layer() = default;
  virtual void on_event(const Event& event) = 0;
  virtual void flush() {}
};

// Level filter from directives such as "info,qel::mcp=debug": a bare level
// applies to every target, target=level to the targets that begin with that
// module path; the longest matching path wins. Levels: trace, debug, info,
// warn, error, off.
class Filter {
 public:
  static std::expected<Filter, std::string> parse(std::string_view directives);
  bool enabled(Level level, std::string_view target) const;
  // The most verbose level any directive lets through; nothing when every
  // directive is "off". Lets the logger reject events without a lookup.
  std::optional<Level> most_verbose() const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    int max_level;       // -1: off; else the most verbose Level allowed
  };
  std::vector<Directive> directives_;
};

// One filter over a stack of layers.
class Subscriber {
 public:
  Subscriber(Filter filter, std::vector<std::shared_ptr<Layer>> layers);
  bool enabled(Level level, std::string_view target) const { return filter_.enabled(level, target); }
  const Filter& filter() const { return filter_; }
  void dispatch(const Event& event) const;
  void flush() const;

 private:
  Filter filter_;
  std::vector<std::shared_ptr<Layer>> layers_;
};

// Installs the process-wide subscriber. Returns false, keeping the existing
// one, when one is installed already.
bool install(std::shared_ptr<Subscriber> subscriber);

// Whether a process-wide subscriber is installed.
bool installed();

// Events logged from now on are held, not handed to the layers, until
// `release_held_events`: a program whose known-value mask is still being
// read holds what it logs meanwhile, so that no line is masked without
// it. The release hands them on in order, masked as the mask then stands;
// the log guard releases whatever is still held when logging ends.
void hold_events();
void release_held_events();

// Test support: replaces the process-wide subscriber (or removes it with
// null) and hands back the one it replaced.
std::shared_ptr<Subscriber> replace_for_tests(std::shared_ptr<Subscriber> subscriber);

bool enabled(Level level, std::string_view target);
void log(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

// Trace-level lines go through log(Level::Trace, …): `trace` names the
// frame trace (qel_observability/trace.hpp), and both meet in one unit.
inline void debug(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { log(Level::Debug, t, m, f); }
inline void info(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { log(Level::Info, t, m, f); }
inline void warn(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { log(Level::Warn, t, m, f); }
inline void error(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { log(Level::Error, t, m, f); }

// A span entered on the current thread for the guard's lifetime. Events logged
// on this thread while it is open carry it. Asynchronous code that suspends
// keeps the span in a variable and enters it again after each resumption with
// Span::Entered, since a suspended coroutine may resume on another thread.
class Span {
 public:
  Span(Level level, std::string_view target, std::string_view name, std::initializer_list<Field> fields = {});
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
  Span(Span&&) noexcept;
  ~Span();

  // Leaves the span on this thread; Entered guards can enter it again
  // wherever its work goes on.
  void exit();

  // Re-enters this span on the current thread for the guard's lifetime.
  class Entered {
   public:
    explicit Entered(const Span& span);
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;
    ~Entered();

   private:
    std::shared_ptr<const SpanData> data_;
  };

 private:
  std::shared_ptr<const SpanData> data_;
  bool entered_ = false;
};

}  // namespace qel_observability
