#include "main_serve.hpp"

#include <cerrno>
#include <cstring>

#include "main_diagnostic.hpp"
#include "qel_base/unicode.hpp"

namespace qel_techlog_server::main {
namespace {

constexpr std::size_t read_buffer_size = 8192;

bool is_blank(std::string_view line) {
  for (std::size_t i = 0; i < line.size();) {
    const auto decoded = qel_base::unicode::decode_at(line, i);
    if (!qel_base::unicode::is_white_space(decoded.code_point)) return false;
    i += decoded.length;
  }
  return true;
}

std::string errno_text() { return std::strerror(errno); }

}  // namespace

std::expected<bool, IoError> LineReader::refill() {
  // Up to the next line feed only: fread would wait on a pipe until the whole
  // block is full, and a client waiting for its answer never sends that much.
  std::size_t got = 0;
  for (int c = 0; got < read_buffer_size && (c = std::getc(in_)) != EOF;) {
    pending_.push_back(static_cast<char>(c));
    ++got;
    if (c == '\n') break;
  }
  if (got == 0) {
    if (std::ferror(in_)) return std::unexpected(IoError{"read", errno_text()});
    at_end_ = true;
    return false;
  }
  return true;
}

std::expected<std::optional<std::string>, IoError> LineReader::next() {
  std::size_t searched = 0;
  while (true) {
    const auto feed = pending_.find('\n', searched);
    if (feed != std::string::npos || at_end_) {
      if (feed == std::string::npos && pending_.empty()) return std::nullopt;
      std::string line = pending_.substr(0, feed);
      pending_.erase(0, feed == std::string::npos ? pending_.size() : feed + 1);
      if (feed != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
      if (!qel_base::unicode::is_valid_utf8(line)) {
        return std::unexpected(IoError{"invalid data", "stream did not contain valid UTF-8"});
      }
      return line;
    }
    searched = pending_.size();
    auto more = refill();
    if (!more) return std::unexpected(more.error());
  }
}

std::optional<std::string> handle_line(server::ServerState& state, const std::string& line) {
  if (is_blank(line)) return std::nullopt;
  auto message = qel_base::json::parse(line, {.max_depth = 127, .refuse_duplicates = false});
  if (!message) {
    diagnostic("invalid JSON: " + message.error().text());
    return std::nullopt;
  }
  if (!message->is_object()) {
    diagnostic("JSON-RPC request must be an object");
    return std::nullopt;
  }
  auto id = message->find("id");
  if (id == message->end() || id->is_null()) return std::nullopt;

  auto method = message->find("method");
  if (method == message->end() || !method->is_string()) {
    return jsonrpc::reply_line(
        jsonrpc::error_response(*id, jsonrpc::invalid_request("JSON-RPC запрос без поля method.")));
  }
  auto params = message->find("params");
  const auto answer = server::handle_request(state, method->get_ref<const std::string&>(),
                                             params == message->end() ? jsonrpc::Value::object() : *params);
  return jsonrpc::reply_line(answer ? jsonrpc::success_response(*id, *answer)
                                    : jsonrpc::error_response(*id, answer.error()));
}

std::expected<void, IoError> serve_lines(server::ServerState& state, std::FILE* in, std::FILE* out) {
  LineReader reader(in);
  while (true) {
    auto line = reader.next();
    if (!line) return std::unexpected(line.error());
    if (!*line) return {};
    const auto reply = handle_line(state, **line);
    if (!reply) continue;
    if (std::fwrite(reply->data(), 1, reply->size(), out) != reply->size() || std::fflush(out) != 0) {
      return std::unexpected(IoError{"write", errno_text()});
    }
  }
}

}  // namespace qel_techlog_server::main
