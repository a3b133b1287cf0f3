#include "mcp_host/host_parts.hpp"
#include "mcp_host/line_reader.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/mcp_host/stderr_text.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::mcp_host::detail {

namespace log = qel_observability;

namespace {

namespace unicode = qel_base::unicode;

// A line is masked whole up to this length, so that a secret it quotes
// never falls apart at a cut; only a runaway longer one is read in pieces,
// each masked alone.
constexpr std::size_t kMaxHeldLine = std::size_t{1} << 20;
// A log line needs no more: a longer masked line is relayed in slices.
constexpr std::size_t kMaxLogged = std::size_t{64} << 10;
constexpr std::size_t kTailChars = 500;

void keep(StderrTail& tail, std::string line) {
  line.shrink_to_fit();  // cut from a slice that may be far longer
  std::lock_guard lock(tail.mutex);
  while (tail.lines.size() >= StderrTail::kLines) tail.lines.pop_front();
  tail.lines.push_back(std::move(line));
}

// The end of the slice that starts at `from`: at most kMaxLogged bytes, never
// inside a character.
std::size_t slice_end(std::string_view text, std::size_t from) {
  std::size_t end = from + kMaxLogged;
  if (end >= text.size()) return text.size();
  while (end > from && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end == from ? from + kMaxLogged : end;
}

// Masked whatever the level, because the masked line is also kept; read
// first as the text it is (UTF-16 from a Windows program, UTF-8, else
// Windows-1251), so that the mask sees the secret's characters.
void relay(StderrTail& tail, const std::string& bytes, const TextMask& mask) {
  const std::string masked = masked_line(bytes, [&mask](std::string_view text) { return log_text(mask, text); });
  if (unicode::trim(masked).empty()) return;
  const log::Level level = stderr_line_level(masked);
  for (std::size_t from = 0; from < masked.size();) {
    const std::size_t end = slice_end(masked, from);
    log::log(level, "mcp.subprocess", std::string_view(masked).substr(from, end - from));
    from = end;
  }
  keep(tail, cut_at_word_boundary(masked, kTailChars));
}

}  // namespace

// Reading goes on whatever the bytes: a child must never stall on a full
// error pipe that nobody drains.
boost::asio::awaitable<void> read_stderr(qel_platform::process::AsyncPipe pipe, std::shared_ptr<StderrTail> tail,
                                         TextMask mask) {
  LineReader reader(pipe, kMaxHeldLine);
  for (;;) {
    auto line = co_await reader.next();
    if (!line) {
      if (line.error() != std::errc::operation_canceled) {
        log::error("qel_exec_core::mcp_host", "MCP stderr read error", {{"error", os_error_text(line.error())}});
      }
      co_return;
    }
    if (!*line) co_return;
    relay(*tail, (*line)->text, mask);
  }
}

}  // namespace qel_exec_core::mcp_host::detail
