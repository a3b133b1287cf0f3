// The assistant service's side of a tool call to the program: the envelope
// it sends and the frame the program answers it with.
#pragma once

#include <functional>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "qel_fakes/fake_assistant.hpp"
#include "shell_link.hpp"

namespace qel_desktop::testing {

inline nlohmann::json tool_call_envelope(const std::string& call_id, std::string_view mcp_id, std::string_view tool_name,
                                         nlohmann::json args, nlohmann::json session_id = nullptr) {
  return {{"msg_id", random_uuid()},
          {"type", "tool_call"},
          {"session_id", std::move(session_id)},
          {"trace_id", random_uuid()},
          {"in_reply_to", nullptr},
          {"ts", envelope_time()},
          {"payload", {{"tool_call_id", call_id}, {"mcp_id", mcp_id}, {"tool_name", tool_name}, {"args", std::move(args)}}}};
}

// Sends `envelope` on `connection`, runs `meanwhile` (the window's answer to
// a dialog the call opens), and waits frame after frame for the one that
// answers the call; none is a test failure and null. Frames count control
// frames too, so the answer is looked for among the texts that came after
// the call.
inline nlohmann::json answer_to(qel_fakes::FakeAssistant& service, std::size_t connection, const nlohmann::json& envelope,
                                const std::function<void()>& meanwhile = {}) {
  const nlohmann::json& payload = envelope["payload"];
  const std::string id = payload.value("tool_call_id", "");
  const std::size_t seen = service.frames(connection).size();
  const std::size_t seen_texts = service.texts(connection).size();
  EXPECT_TRUE(service.send_text(connection, envelope.dump()));
  if (meanwhile) meanwhile();
  for (std::size_t wanted = seen + 1; service.wait_for_frames(connection, wanted); ++wanted) {
    const auto texts = service.texts(connection);
    for (std::size_t i = seen_texts; i < texts.size(); ++i) {
      const nlohmann::json frame = nlohmann::json::parse(texts[i], nullptr, false);
      if (frame.is_object() && frame["payload"].value("tool_call_id", "") == id) return frame;
    }
  }
  ADD_FAILURE() << "no answer to " << payload.value("tool_name", "") << " (" << id << ")";
  return nlohmann::json();
}

// A tool a scripted server lists: an object of `input_properties` in, one
// of `output_properties` out.
inline nlohmann::json listed_tool(std::string_view name, const nlohmann::json& input_properties,
                                  const nlohmann::json& output_properties) {
  return {{"name", name},
          {"description", name},
          {"inputSchema", {{"type", "object"}, {"properties", input_properties}}},
          {"outputSchema", {{"type", "object"}, {"properties", output_properties}}}};
}

// The 1c-rac whose `listing` answers `host` and `login` as a host and a
// login: values no profile names, which only the mapping pairs.
inline nlohmann::json listing_script(std::string_view host, std::string_view login) {
  const nlohmann::json host_member = {{"type", "string"}, {"x-qel-mask", "pii.hostname"}};
  const nlohmann::json login_member = {{"type", "string"}, {"x-qel-mask", "pii.user_login"}};
  return {{"server", "1c-rac"},
          {"extra_tools", nlohmann::json::array({listed_tool("listing", nlohmann::json::object(),
                                                            {{"host", host_member}, {"login", login_member}})})},
          {"tools", {{"listing", {{"structured", {{"host", host}, {"login", login}}}}}}}};
}

// The distinct pseudonyms a text holds.
inline std::set<std::string> pseudonyms_in(const std::string& text) {
  static const std::regex pseudonym("[a-z_]+_[0-9a-f]{8}");
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pseudonym); it != std::sregex_iterator(); ++it) {
    found.insert(it->str());
  }
  return found;
}

// The service's welcome that answers the program's hello on `connection`.
inline void welcome_hello(qel_fakes::FakeAssistant& service, std::size_t connection) {
  ASSERT_TRUE(service.wait_for_frames(connection, 1));
  const nlohmann::json hello = nlohmann::json::parse(service.texts(connection).at(0), nullptr, false);
  ASSERT_EQ(hello.value("type", ""), "hello") << hello.dump();
  ASSERT_TRUE(service.send_text(connection, welcome_for(hello).dump()));
}

}  // namespace qel_desktop::testing
