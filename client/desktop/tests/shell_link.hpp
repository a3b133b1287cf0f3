// The page's side of the test bridge for a test program: one WebSocket
// session that invokes the shell's commands and keeps the events the shell
// sends meanwhile.
#pragma once

#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <deque>
#include <optional>
#include <random>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "qel_platform/process.hpp"

namespace qel_desktop::testing {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;

// What the program prints on its first line: where the page is served.
struct BridgeAddress {
  std::string port;
  std::string token;
};

inline std::optional<BridgeAddress> parse_bridge_line(const std::string& line) {
  const std::string prefix = "qel-test-bridge: http://127.0.0.1:";
  if (line.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string rest = line.substr(prefix.size());
  const auto token_at = rest.find("qel_token=");
  if (token_at == std::string::npos) return std::nullopt;
  return BridgeAddress{rest.substr(0, rest.find('/')), rest.substr(token_at + 10)};
}

// The address a program started with --test-bridge announces first.
inline std::optional<BridgeAddress> bridge_address(qel_platform::process::Child& child) {
  auto line = child.read_stdout_line();
  if (!line || !*line) return std::nullopt;
  return parse_bridge_line(**line);
}

inline std::string random_uuid() {
  std::random_device device;
  std::mt19937_64 bits(device());
  constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) out += '-';
    int digit = static_cast<int>(bits() % 16);
    if (i == 12) digit = 4;
    if (i == 16) digit = 8 + digit % 4;
    out += kHex[digit];
  }
  return out;
}

inline std::string envelope_time() {
  const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// The service's welcome that answers the program's hello, with the
// knowledge base among its features.
inline nlohmann::json welcome_for(const nlohmann::json& hello) {
  return {{"msg_id", random_uuid()},
          {"type", "welcome"},
          {"session_id", nullptr},
          {"trace_id", hello["trace_id"]},
          {"in_reply_to", hello["msg_id"]},
          {"ts", envelope_time()},
          {"payload",
           {{"server_version", "1.0.0"},
            {"protocol_version", "0.1"},
            {"server_time", envelope_time()},
            {"features", nlohmann::json::array({"kb"})}}}};
}

class ShellLink {
 public:
  using Json = nlohmann::json;

  // Every read gives up after `limit`, so a silent program fails the test
  // instead of hanging it.
  explicit ShellLink(const BridgeAddress& at, std::chrono::seconds limit = std::chrono::seconds(90)) : socket_(io_) {
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                            static_cast<unsigned short>(std::stoi(at.port)));
    beast::get_lowest_layer(socket_).connect(endpoint);
    timeval timeout{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(beast::get_lowest_layer(socket_).socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // The bridge takes a session only from its own page's origin.
    socket_.set_option(websocket::stream_base::decorator([origin = "http://127.0.0.1:" + at.port](websocket::request_type& request) {
      request.set(boost::beast::http::field::origin, origin);
    }));
    socket_.handshake("127.0.0.1:" + at.port, "/__qel/ws?token=" + at.token);
  }

  // Sends a command; its answer is read by `answer`.
  int send(const std::string& command, Json args) {
    const int id = next_id_++;
    socket_.write(boost::asio::buffer(Json{{"id", id}, {"command", command}, {"args", std::move(args)}}.dump()));
    return id;
  }

  // The answer to call `id`; the events that come before it are kept.
  Json answer(int id) {
    for (;;) {
      Json message = read();
      if (message.contains("event")) {
        events_.push_back(std::move(message));
        continue;
      }
      if (message.value("id", -1) == id) return message;
    }
  }

  Json invoke(const std::string& command, Json args) { return answer(send(command, std::move(args))); }

  // An IPC request to the program as the page sends it.
  int send_ipc(const std::string& type, Json payload) {
    return send("ipc_send", Json{{"request", Json{{"msg_id", random_uuid()},
                                                  {"type", type},
                                                  {"session_id", nullptr},
                                                  {"trace_id", random_uuid()},
                                                  {"in_reply_to", nullptr},
                                                  {"ts", envelope_time()},
                                                  {"payload", std::move(payload)}}}});
  }
  // The reply's payload; null for any other answer.
  Json reply_payload(int id) {
    Json message = answer(id);
    const Json& value = message["value"];
    if (!value.is_object() || value.value("kind", "") != "reply") return nullptr;
    return value["envelope"]["payload"];
  }
  Json request(const std::string& type, Json payload) { return reply_payload(send_ipc(type, std::move(payload))); }

  // The next event of that name, read on while it has not come.
  Json event(const std::string& name) {
    for (;;) {
      for (auto it = events_.begin(); it != events_.end(); ++it) {
        if ((*it)["event"] == name) {
          Json payload = (*it)["payload"];
          events_.erase(it);
          return payload;
        }
      }
      Json message = read();
      if (message.contains("event")) events_.push_back(std::move(message));
    }
  }

  // The user's answer in the consent dialog.
  void consent(const Json& question, bool confirmed) {
    const int id = send_ipc("confirmation_response", Json{{"request_id", question["request_id"]},
                                                          {"confirmed", confirmed},
                                                          {"timestamp", envelope_time()}});
    answer(id);
  }

 private:
  Json read() {
    beast::flat_buffer buffer;
    socket_.read(buffer);
    return Json::parse(beast::buffers_to_string(buffer.data()));
  }

  boost::asio::io_context io_;
  websocket::stream<beast::tcp_stream> socket_;
  std::deque<Json> events_;
  int next_id_ = 1;
};

}  // namespace qel_desktop::testing
