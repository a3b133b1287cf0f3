// Driving a fake server's error stream through the host on the fake
// clock: a line or bytes written on a call, and the lines the relay logged.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "mcp_host_support.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_core::mcp_host::testing {

inline constexpr std::string_view kHidden = "[скрыто: секрет]";

// A server that writes on its error stream what it is asked to: a line
// (`say`), or bytes with no line feed of their own (`write`, in hex).
inline Json writing_server() {
  return {{"tools",
           {{"say", {{"quote_arguments", true}, {"before", {{{"stderr", "{arg:line}"}}}}, {"result", Json::object()}}},
            {"write", {{"quote_arguments", true}, {"before", {{{"stderr_hex", "{arg:hex}"}}}}, {"result", Json::object()}}}}}};
}

inline TextMask hiding(const std::vector<std::string>& secrets) {
  std::vector<anonymizer::RemaskPair> pairs;
  for (const std::string& secret : secrets) pairs.push_back({std::string(kHidden), secret});
  const auto built = anonymizer::remasker::build(pairs, {}, anonymizer::remasker::kWholeWordBelow);
  EXPECT_TRUE(built.has_value());
  return [remasker = std::make_shared<const anonymizer::Remasker>(*built)](std::string_view text) {
    return anonymizer::remasker::replace(*remasker, text);
  };
}

// The host of `server` on the fake clock, its lines masked by `mask`.
inline McpHostConfig on_the_clock(Json server, std::optional<TextMask> mask, std::shared_ptr<qel_exec_proto::ManualTimer> timer) {
  McpHostConfig config = fake_server(std::move(server));
  if (mask) config.mask = std::move(*mask);
  config.timer = std::move(timer);
  return config;
}

inline std::vector<std::string> relayed_lines(const qel_observability::testing::ScopedCapture& capture) {
  std::vector<std::string> out;
  for (const auto& event : capture->with_target("mcp.subprocess")) out.push_back(event.message);
  return out;
}

// Lets the host's readers take what the server wrote before its answer.
inline asio::awaitable<void> settle() {
  const auto executor = co_await asio::this_coro::executor;
  for (int n = 0; n < 64; ++n) co_await asio::post(executor, asio::use_awaitable);
}

inline asio::awaitable<void> say(const McpHost& host, std::string line) {
  Json arguments = {{"line", std::move(line)}};
  const auto answer = co_await host.call_tool(std::string("say"), std::move(arguments));
  EXPECT_TRUE(answer.has_value());
  co_await settle();
}

inline asio::awaitable<void> write(const McpHost& host, std::string bytes) {
  std::string hex;
  for (const char c : bytes) hex += fmt::format("{:02x}", static_cast<unsigned char>(c));
  Json arguments = {{"hex", std::move(hex)}};
  const auto answer = co_await host.call_tool(std::string("write"), std::move(arguments));
  EXPECT_TRUE(answer.has_value());
  co_await settle();
}

}  // namespace qel_exec_core::mcp_host::testing
