#include "main_serve.hpp"

#include <cerrno>
#include <cstring>

#include "qel_base/unicode.hpp"

namespace qel_eventlog_server::main {
namespace {

using qel_base::json::Value;

// Lines of any length. Bytes come through stdio's buffer one at a time:
// unlike fread, getc returns what a pipe has without waiting for a full block.
class LineReader {
 public:
  explicit LineReader(std::FILE* in) : in_(in) {}

  // The next line without its line feed (and a carriage return before it);
  // nullopt at the end of the input.
  std::expected<std::optional<std::string>, IoError> next() {
    std::string line;
    bool pending = false;
    for (int c = std::getc(in_); c != EOF; c = std::getc(in_)) {
      pending = true;
      if (c == '\n') {
        if (line.ends_with('\r')) line.pop_back();
        return line;
      }
      line.push_back(static_cast<char>(c));
    }
    if (std::ferror(in_) != 0) return std::unexpected(IoError{"read", std::strerror(errno)});
    if (!pending) return std::nullopt;
    return line;  // the last line may lack its line feed
  }

 private:
  std::FILE* in_;
};

std::expected<void, IoError> write_reply(std::FILE* out, std::string reply) {
  reply.push_back('\n');
  std::size_t written = 0;
  while (written < reply.size()) {
    const std::size_t n = std::fwrite(reply.data() + written, 1, reply.size() - written, out);
    if (n == 0) return std::unexpected(IoError{"write", std::strerror(errno)});
    written += n;
  }
  if (std::fflush(out) != 0) return std::unexpected(IoError{"flush", std::strerror(errno)});
  return {};
}

}  // namespace

LineOutcome answer_line(server::ServerState& state, std::string_view line) {
  if (qel_base::unicode::trim(line).empty()) return {};
  auto message = qel_base::json::parse(line);
  if (!message) return {.diagnostic = "invalid JSON: " + message.error().text()};
  if (!message->is_object()) return {.diagnostic = "JSON-RPC request must be an object"};
  const auto id = message->find("id");
  if (id == message->end() || id->is_null()) return {};  // a notification: nothing runs

  const auto method = message->find("method");
  const auto params = message->find("params");
  Value reply;
  if (method == message->end() || !method->is_string()) {
    reply = jsonrpc::error_response(*id, jsonrpc::invalid_request());
  } else {
    auto answer = server::handle_request(state, method->get_ref<const std::string&>(),
                                         params != message->end() ? *params : Value::object());
    reply = answer ? jsonrpc::success_response(*id, std::move(*answer)) : jsonrpc::error_response(*id, answer.error());
  }
  return {.reply = qel_base::json::write_compact(reply)};
}

std::expected<void, IoError> serve_lines(server::ServerState& state, std::FILE* in, std::FILE* out) {
  LineReader reader(in);
  for (;;) {
    auto line = reader.next();
    if (!line) return std::unexpected(std::move(line.error()));
    if (!*line) return {};
    if (!qel_base::unicode::is_valid_utf8(**line)) {
      return std::unexpected(IoError{"utf8", "stream did not contain valid UTF-8"});
    }
    LineOutcome outcome = answer_line(state, **line);
    if (outcome.diagnostic) diagnostic(*outcome.diagnostic);
    if (outcome.reply) {
      if (auto written = write_reply(out, std::move(*outcome.reply)); !written) return written;
    }
  }
}

void diagnostic(std::string_view text) {
  std::string line = "qel-mcp-1c-eventlog: ";
  line.append(text);
  line.push_back('\n');
  // stderr is unbuffered: one write per line keeps lines whole.
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace qel_eventlog_server::main
