// What an MCP server reads on its standard input: the bytes cut into lines,
// each line read as a JSON-RPC request, and the loop that answers them.
// The first four bytes give the sizes of the writes that bring the rest.
// Never a crash; the same lines come out however the writes cut the bytes
// and whatever signals interrupt the reads; and the loop gives one reply per request that carries an id, with that
// id, the requests that are not answered at once in the order they came.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_mcp_common/line_reader.hpp"
#include "qel_mcp_common/stdio_loop.hpp"
#include "request_line.hpp"
#include "support/interrupted_reads.hpp"
#include "support/pipe_writes.hpp"

namespace stdio = qel_mcp_common::stdio;
using qel_base::json::Value;

namespace {

constexpr std::size_t kCutBytes = 4;

// A line, or the kind of failure that ended the reading.
using Read = std::variant<std::string, std::string>;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::vector<Read> read_lines(std::FILE* in) {
  stdio::LineReader reader(in);
  std::vector<Read> out;
  for (;;) {
    auto line = reader.next();
    if (!line) {
      out.emplace_back(std::in_place_index<1>, line.error().kind);
      return out;
    }
    if (!*line) return out;
    if ((*line)->find('\n') != std::string::npos) __builtin_trap();
    out.emplace_back(std::in_place_index<0>, std::move(**line));
  }
}

// Pieces of 1 to 256 bytes, in turn as the cuts give them.
qel_fuzz::PieceSize pieces(std::span<const std::uint8_t> cuts) {
  return [cuts](std::size_t turn) { return std::size_t{cuts[turn % cuts.size()]} + 1; };
}

// The same bytes through a pipe, in writes of the sizes the cuts give.
std::vector<Read> read_lines_cut(std::string_view bytes, std::span<const std::uint8_t> cuts) {
  auto writes = qel_fuzz::pipe_writes(bytes, pieces(cuts));
  File in(::fdopen(writes.read_end, "r"));
  if (!in) __builtin_trap();
  auto lines = read_lines(in.get());
  // A reader that stopped early closes its end first, so that the writer is
  // never left waiting on a full pipe.
  in.reset();
  writes.writer.join();
  return lines;
}

// The same bytes with a signal before every read, in reads of the sizes the
// cuts give.
std::vector<Read> read_lines_interrupted(std::string_view bytes, std::span<const std::uint8_t> cuts) {
  qel_fuzz::InterruptedReads reads(bytes, pieces(cuts));
  const File in(reads.open());
  if (!in) __builtin_trap();
  return read_lines(in.get());
}

File memory_file(std::string_view bytes) {
  File file(std::tmpfile());
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) __builtin_trap();
  std::rewind(file.get());
  return file;
}

std::string whole(std::FILE* file) {
  std::rewind(file);
  std::string out;
  for (int c = std::getc(file); c != EOF; c = std::getc(file)) out.push_back(static_cast<char>(c));
  return out;
}

bool at_once(std::string_view method) { return method == "ping"; }

// The loop over the lines: every reply is matched with a request read from
// them, in the order the loop promises.
void expect_one_reply_each(std::string_view bytes, const std::vector<Read>& lines) {
  const stdio::Dispatch dispatch{
      .program = "fuzz",
      .read_options = {},
      .handle = [](std::string_view method, const Value& params) -> std::expected<Value, stdio::RpcError> {
        if (method == "fail") return std::unexpected(qel_mcp_common::jsonrpc::make_error(-32000, "failed", "QEL_E_FUZZ", "отказ"));
        return Value{{"method", method}, {"params", params}};
      },
      .answered_at_once = at_once};
  std::vector<std::string> queued;   // ids, in order
  std::vector<std::string> at_once_ids;
  for (const auto& read : lines) {
    if (read.index() != 0) break;
    const auto meaning = stdio::read_request(std::get<0>(read), dispatch.read_options);
    if (!meaning.request) continue;
    const bool now = meaning.request->method && at_once(*meaning.request->method);
    (now ? at_once_ids : queued).push_back(meaning.request->id.dump());
  }
  const File in = memory_file(bytes);
  const File out(std::tmpfile());
  if (!out) __builtin_trap();
  const auto served = stdio::serve_lines(dispatch, in.get(), out.get());
  if (served.has_value() != (lines.empty() || lines.back().index() == 0)) __builtin_trap();

  std::size_t next_queued = 0;
  std::map<std::string, int> at_once_left;
  for (const auto& id : at_once_ids) ++at_once_left[id];
  const std::string replies = whole(out.get());
  for (std::size_t at = 0; at < replies.size();) {
    const auto end = replies.find('\n', at);
    if (end == std::string::npos) __builtin_trap();
    const auto reply = qel_base::json::parse(std::string_view(replies).substr(at, end - at));
    if (!reply || !reply->is_object() || !reply->contains("id")) __builtin_trap();
    const std::string id = (*reply)["id"].dump();
    if (next_queued < queued.size() && queued[next_queued] == id) {
      ++next_queued;
    } else if (auto left = at_once_left.find(id); left != at_once_left.end() && left->second > 0) {
      --left->second;
    } else {
      __builtin_trap();
    }
    at = end + 1;
  }
  if (next_queued != queued.size()) __builtin_trap();
  for (const auto& [id, left] : at_once_left) {
    if (left != 0) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kCutBytes) return 0;
  const std::span<const std::uint8_t> cuts(data, kCutBytes);
  const std::string_view bytes(reinterpret_cast<const char*>(data) + kCutBytes, size - kCutBytes);
  const File in = memory_file(bytes);
  const auto lines = read_lines(in.get());
  if (read_lines_cut(bytes, cuts) != lines) __builtin_trap();
  if (read_lines_interrupted(bytes, cuts) != lines) __builtin_trap();
  expect_one_reply_each(bytes, lines);
  return 0;
}
