// The scripted assistant service for tests in another language: prints
// {"url": "ws://127.0.0.1:<port>/ws"}, then answers each JSON command line on
// standard input with one JSON line on standard output:
//   {"op": "texts", "connection": 0, "after": n}: waits until the connection
//     received more than n texts, answers {"ok": bool, "texts": [...]};
//   {"op": "all", "connection": 0}: answers {"ok": true, "texts": [...]} at once;
//   {"op": "send", "connection": 0, "text": "..."}: answers {"ok": bool};
//     with "texts": [...] instead, sends each in order;
//   {"op": "drop", "connection": 0}: closes the socket at once, answers {"ok": true}.
// The end of standard input stops the service.
#include <cstddef>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "qel_fakes/fake_assistant.hpp"

namespace {

using Json = nlohmann::json;

// More than `after` texts, or false once a wait ran out without a new frame.
Json texts_after(qel_fakes::FakeAssistant& fake, std::size_t connection, std::size_t after) {
  for (;;) {
    // Counted before the look, so that a frame arriving meanwhile ends the wait at once.
    const std::size_t seen = fake.frames(connection).size();
    auto texts = fake.texts(connection);
    if (texts.size() > after) return Json{{"ok", true}, {"texts", std::move(texts)}};
    if (!fake.wait_for_frames(connection, seen + 1)) return Json{{"ok", false}, {"texts", std::move(texts)}};
  }
}

Json answer(qel_fakes::FakeAssistant& fake, const Json& command) {
  const std::string op = command.value("op", "");
  const std::size_t connection = command.value("connection", std::size_t{0});
  if (op == "texts") return texts_after(fake, connection, command.value("after", std::size_t{0}));
  if (op == "all") return Json{{"ok", true}, {"texts", fake.texts(connection)}};
  if (op == "send" && command.contains("texts")) {
    bool sent = true;
    for (const Json& text : command["texts"]) sent = sent && text.is_string() && fake.send_text(connection, text.get<std::string>());
    return Json{{"ok", sent}};
  }
  if (op == "send") return Json{{"ok", fake.send_text(connection, command.value("text", ""))}};
  if (op == "drop") {
    fake.drop(connection);
    return Json{{"ok", true}};
  }
  return Json{{"ok", false}, {"error", "unknown op: " + op}};
}

}  // namespace

int main() {
  qel_fakes::FakeAssistant fake;
  std::cout << Json{{"url", fake.url()}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    const Json command = Json::parse(line, nullptr, false);
    const Json reply = command.is_object() ? answer(fake, command) : Json{{"ok", false}, {"error", "not a JSON object"}};
    std::cout << reply.dump() << std::endl;
  }
  return 0;
}
