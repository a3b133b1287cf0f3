#include "mcp_host/host_parts.hpp"
#include "mcp_host/line_reader.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_core/mcp_host/stderr_text.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::mcp_host::detail {

namespace log = qel_observability;

namespace {

// A runaway line is relayed 64 KiB at a time rather than held whole: every
// slice is logged, and a log line needs no more.
constexpr std::size_t kMaxLine = std::size_t{64} << 10;
constexpr std::size_t kTailChars = 500;

void keep(StderrTail& tail, std::string line) {
  line.shrink_to_fit();  // cut from a slice that may be far longer
  std::lock_guard lock(tail.mutex);
  while (tail.lines.size() >= StderrTail::kLines) tail.lines.pop_front();
  tail.lines.push_back(std::move(line));
}

// Masked whatever the level, because the masked line is also kept.
void relay(StderrTail& tail, const std::string& line) {
  if (qel_base::unicode::trim(line).empty()) return;
  std::string masked = anonymizer::adapter_log_mask::mask_line(line);
  log::log(stderr_line_level(line), "mcp.subprocess", masked);
  keep(tail, cut_at_word_boundary(std::move(masked), kTailChars));
}

}  // namespace

// Bytes that are not UTF-8 are decoded lossily and reading goes on: a
// child must never stall on a full error pipe that nobody drains.
boost::asio::awaitable<void> read_stderr(qel_platform::process::AsyncPipe pipe, std::shared_ptr<StderrTail> tail) {
  LineReader reader(pipe, kMaxLine);
  for (;;) {
    auto line = co_await reader.next();
    if (!line) {
      if (line.error() != std::errc::operation_canceled) {
        log::error("qel_exec_core::mcp_host", "MCP stderr read error", {{"error", os_error_text(line.error())}});
      }
      co_return;
    }
    if (!*line) co_return;
    relay(*tail, lossy_utf8_owned(std::move((*line)->text)));
  }
}

}  // namespace qel_exec_core::mcp_host::detail
