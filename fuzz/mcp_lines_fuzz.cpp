// A local MCP server's standard output as the host reads it: the bytes cut
// into lines by the reader the host uses, each line read as a JSON-RPC
// answer. The first byte sets the longest line, so that cut lines are met.
// Never a crash, and the lines hold every byte written but the line ends.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "mcp_host/line_reader.hpp"
#include "qel_exec_core/mcp_host/messages.hpp"
#include "qel_platform/async_pipe.hpp"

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

asio::awaitable<void> read_all(AsyncPipe& pipe, std::size_t max, std::string& joined) {
  host::detail::LineReader reader(pipe, max);
  for (;;) {
    auto line = co_await reader.next();
    if (!line) __builtin_trap();
    if (!*line) co_return;
    const std::string& text = (*line)->text;
    if ((*line)->cut && text.size() != max) __builtin_trap();
    if (text.size() > max) __builtin_trap();
    joined += text;
    if (auto response = host::parse_response_line(text)) (void)host::id_kind(*response);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t max = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return 0;
  std::thread writer([fd = fds[1], bytes] {
    for (std::size_t done = 0; done < bytes.size();) {
      const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  std::string joined;
  {
    asio::io_context io;
    AsyncPipe pipe(io.get_executor(), PipeEnd(OwnedHandle(fds[0])));
    asio::co_spawn(io, read_all(pipe, max, joined), asio::detached);
    io.run();
  }
  writer.join();
  if (without_line_ends(joined) != without_line_ends(bytes)) __builtin_trap();
  return 0;
}
