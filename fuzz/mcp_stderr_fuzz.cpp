// What a local MCP server writes on its error stream, as the host reads it:
// the lines relayed to the log and kept as the stream's tail, and the text
// helpers on their own. The first two bytes give the sizes of the writes
// that bring the rest. Never a crash; the tail is the same however the
// writes cut the bytes, holds at most its twenty lines of at most 500
// characters of UTF-8, and never a host name the adapter log mask knows where
// it stands as that host (whole, or followed by its domain); the helpers
// keep their promises.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "mcp_host/host_parts.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"
#include "qel_exec_core/mcp_host/stderr_text.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_platform/async_pipe.hpp"
#include "support/pipe_writes.hpp"

namespace asio = boost::asio;
namespace host = qel_exec_core::mcp_host;
namespace unicode = qel_base::unicode;
using qel_platform::files::detail::OwnedHandle;
using qel_platform::process::AsyncPipe;
using qel_platform::process::PipeEnd;

namespace {

constexpr std::size_t kCutBytes = 2;
constexpr std::size_t kTailChars = 500;
constexpr std::string_view kKnownValue = "srv-1c-01.corp.example";
constexpr std::string_view kKnownAs = "host_1a2b3c4d";

void register_known_value() {
  static const bool registered = [] {
    qel_exec_core::anonymizer::adapter_log_mask::register_unmasked_pairs({{std::string(kKnownAs), std::string(kKnownValue)}});
    return true;
  }();
  (void)registered;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether the known host stands in the line as that host, in any letter
// case: glued to letters or digits ("xsrv-1c-01.corp.examplex") it is
// another value, which the mask leaves as it is.
bool holds_known_host(std::string_view line) {
  const std::string lowered = ascii_lower(line);
  for (std::size_t at = lowered.find(kKnownValue); at != std::string::npos; at = lowered.find(kKnownValue, at + 1)) {
    if (qel_exec_core::anonymizer::remasker::stands_as_host_name(lowered, at, at + kKnownValue.size())) return true;
  }
  return false;
}

std::deque<std::string> tail_of(std::string_view bytes, std::span<const std::uint8_t> cuts) {
  auto writes = qel_fuzz::pipe_writes(bytes, [bytes, cuts](std::size_t turn) {
    return cuts.empty() ? bytes.size() : std::size_t{cuts[turn % cuts.size()]} * 64 + 1;
  });
  auto tail = std::make_shared<host::detail::StderrTail>();
  {
    asio::io_context io;
    asio::co_spawn(io,
                   host::detail::read_stderr(AsyncPipe(io.get_executor(), PipeEnd(OwnedHandle(writes.read_end))), tail, {},
                                             std::make_shared<qel_exec_proto::SteadyTimer>()),
                   asio::detached);
    io.run();
  }
  writes.writer.join();
  return tail->lines;
}

void expect_kept_lines(const std::deque<std::string>& lines) {
  if (lines.size() > host::detail::StderrTail::kLines) __builtin_trap();
  for (const std::string& line : lines) {
    if (!unicode::is_valid_utf8(line) || unicode::count_scalars(line) > kTailChars) __builtin_trap();
    if (holds_known_host(line)) __builtin_trap();
  }
}

void check_helpers(std::string_view bytes, std::size_t max) {
  const std::string text = host::lossy_utf8(bytes);
  if (!unicode::is_valid_utf8(text)) __builtin_trap();
  if (unicode::is_valid_utf8(bytes) && text != bytes) __builtin_trap();
  (void)host::stderr_line_level(text);
  const std::string cut = host::cut_at_word_boundary(text, max);
  if (!text.starts_with(cut) || unicode::count_scalars(cut) > max) __builtin_trap();
  if (unicode::count_scalars(text) <= max && cut != text) __builtin_trap();
  if (const auto module = host::stderr_missing_module({text})) {
    if (module->empty() || text.find(*module) == std::string::npos) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kCutBytes) return 0;
  register_known_value();
  const std::span<const std::uint8_t> cuts(data, kCutBytes);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + kCutBytes, size - kCutBytes);
  check_helpers(bytes, data[0]);
  const auto whole = tail_of(bytes, {});
  expect_kept_lines(whole);
  if (tail_of(bytes, cuts) != whole) __builtin_trap();
  return 0;
}
