#include "qel_desktop/window_event_sink.hpp"

namespace qel_desktop {
namespace {

class ShellEventSink final : public bridge::WindowEventSink {
 public:
  explicit ShellEventSink(qel_web_view::Shell& window) : window_(window) {}

  std::expected<void, std::string> emit(std::string_view event, std::string payload_json) override {
    window_.emit(event, std::move(payload_json));
    return {};
  }

 private:
  qel_web_view::Shell& window_;
};

}  // namespace

std::shared_ptr<bridge::WindowEventSink> shell_event_sink(qel_web_view::Shell& window) {
  return std::make_shared<ShellEventSink>(window);
}

}  // namespace qel_desktop
