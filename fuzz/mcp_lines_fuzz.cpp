// A local MCP server's standard output as the host reads it: the bytes cut
// into lines by the reader the host uses, each line read as a JSON-RPC
// answer. The first byte sets the longest line, so that cut lines are met,
// the second the size of the writes. Never a crash, the lines hold every
// byte written but the line ends, and they are the same however the writes
// cut the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "mcp_host/line_reader.hpp"
#include "qel_exec_core/mcp_host/messages.hpp"
#include "qel_platform/async_pipe.hpp"
#include "support/pipe_writes.hpp"

namespace asio = boost::asio;
namespace host = qel_exec_core::mcp_host;
using qel_platform::files::detail::OwnedHandle;
using qel_platform::process::AsyncPipe;
using qel_platform::process::PipeEnd;

namespace {

// The bytes less every line feed and carriage return: a cut may part a
// carriage return from its line feed, which then stays in the text.
std::string without_line_ends(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    if (c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

using Lines = std::vector<std::pair<std::string, bool>>;

asio::awaitable<void> read_all(AsyncPipe& pipe, std::size_t max, Lines& lines) {
  host::detail::LineReader reader(pipe, max);
  for (;;) {
    auto line = co_await reader.next();
    if (!line) __builtin_trap();
    if (!*line) co_return;
    const std::string& text = (*line)->text;
    if ((*line)->cut && text.size() != max) __builtin_trap();
    if (text.size() > max) __builtin_trap();
    lines.emplace_back(text, (*line)->cut);
    if (auto response = host::parse_response_line(text)) (void)host::id_kind(*response);
  }
}

// The lines read while the bytes come in writes of `piece` bytes.
Lines read_lines(std::string_view bytes, std::size_t max, std::size_t piece) {
  auto writes = qel_fuzz::pipe_writes(bytes, [piece](std::size_t) { return piece; });
  Lines lines;
  {
    asio::io_context io;
    AsyncPipe pipe(io.get_executor(), PipeEnd(OwnedHandle(writes.read_end)));
    asio::co_spawn(io, read_all(pipe, max, lines), asio::detached);
    io.run();
  }
  writes.writer.join();
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t max = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  const Lines lines = read_lines(bytes, max, bytes.size() + 1);
  std::string joined;
  for (const auto& [text, cut] : lines) joined += text;
  if (without_line_ends(joined) != without_line_ends(bytes)) __builtin_trap();
  if (read_lines(bytes, max, 1 + data[1] % 16) != lines) __builtin_trap();
  return 0;
}
