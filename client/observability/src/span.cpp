#include <algorithm>
#include <utility>
#include <vector>

#include "span_stack.hpp"

namespace qel_observability {
namespace {

using Stack = std::vector<std::shared_ptr<const SpanData>>;

Stack& stack() {
  thread_local Stack spans;
  return spans;
}

void push(const std::shared_ptr<const SpanData>& data) { stack().push_back(data); }

// Removes the innermost entry of this span. A guard that ends on another
// thread than the one it entered on finds nothing here and leaves that
// thread's stack alone.
void pop(const std::shared_ptr<const SpanData>& data) {
  Stack& spans = stack();
  auto it = std::find(spans.rbegin(), spans.rend(), data);
  if (it != spans.rend()) spans.erase(std::next(it).base());
}

}  // namespace

namespace detail {
std::span<const std::shared_ptr<const SpanData>> current_spans() { return stack(); }
}  // namespace detail

Span::Span(Level level, std::string_view target, std::string_view name, std::initializer_list<Field> fields) {
  if (!enabled(level, target)) return;
  data_ = std::make_shared<const SpanData>(
      SpanData{.name = std::string(name), .target = std::string(target), .level = level, .fields = fields});
  push(data_);
  entered_ = true;
}

Span::Span(Span&& other) noexcept
    : data_(std::move(other.data_)), entered_(std::exchange(other.entered_, false)) {}

Span::~Span() {
  if (entered_) pop(data_);
}

void Span::exit() {
  if (entered_) pop(data_);
  entered_ = false;
}

Span::Entered::Entered(const Span& span) : data_(span.data_) {
  if (data_) push(data_);
}

Span::Entered::~Entered() {
  if (data_) pop(data_);
}

}  // namespace qel_observability
