// Every text a log line of the built program carries is masked alike,
// whatever field it stands in: a window command's field, the page's own log
// line and its context are written in the daily file, on the error stream
// and in the log server's record as the page's message of the same text is,
// stored secrets hidden and the profile's values under their pseudonyms;
// the values an earlier run's answers paired in the mapping by their
// pseudonyms from the start, before this run's first tool call.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "qel_fakes/http_sink.hpp"
#include "road_texts.hpp"
#include "known_values_program.hpp"

namespace qel_desktop::testing::logged_fields {
namespace {

using Json = nlohmann::json;

// A password never stored, beside the profile's values.
constexpr std::string_view kTyped = "Zx81pwTyped";

class LoggedFieldsProgramTest : public KnownValuesProgram {
 protected:
  void open() {
    auto child = start(Json{{"server", "1c-rac"}},
                       {{"QEL_SEQ_INGEST_URL", seq_.url()}, {"QEL_SEQ_API_KEY", "test-key"}});
    ASSERT_TRUE(child);
    ASSERT_NO_FATAL_FAILURE(attach(std::move(*child)));
    ASSERT_NO_FATAL_FAILURE(set_known_values());
  }

  static bool holds_real_value(const std::string& written) {
    const std::string_view real[] = {"rk-sql7", kLogin, kStored, kTyped};
    return std::ranges::any_of(real, [&](std::string_view value) { return written.find(value) != std::string::npos; });
  }

  // The window commands that log a text of the page's in a field: the
  // message of their log line, the field's name and the request.
  struct Command {
    std::string message;
    std::string field;
    std::function<void(ShellLink&, const std::string&)> send;
  };
  static const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"advisory.record", "capability",
         [](ShellLink& link, const std::string& text) {
           link.request("qel/advisory.record", Json{{"capability", text}, {"decision", "proposed"}});
         }},
        {"report_summary.save", "skill_version",
         [](ShellLink& link, const std::string& text) {
           link.request("qel/report_summary.save", Json{{"infobase", "buh"},
                                                        {"period_days", 7},
                                                        {"period", {{"from", 1}, {"to", 2}}},
                                                        {"summary", "итог"},
                                                        {"paragraphs", {"абзац"}},
                                                        {"skill_version", text}});
         }},
    };
    return table;
  }

  // The page's line of `text`, its context holding it under `key`, and
  // every command with the text in its field.
  void log_everywhere(const std::string& text, const std::string& key) {
    link_->request("qel.log.write", Json{{"level", "info"}, {"message", text}, {"context", {{key, text}}}});
    for (const Command& command : commands()) command.send(*link_, text);
  }

  // The log server's records so far, each a JSON object.
  std::vector<Json> seq_records() const {
    std::vector<Json> out;
    for (const auto& request : seq_.requests()) {
      for (const std::string& line : lines_of(request.body)) {
        Json record = Json::parse(line, nullptr, false);
        if (record.is_object()) out.push_back(std::move(record));
      }
    }
    return out;
  }

  // Waits until the log server holds `count` records of `field` (no timing
  // bound beyond the sink's own wait for each request).
  std::vector<Json> wait_for_records(const std::string& field, std::size_t count) const {
    for (std::size_t requests = 1;; ++requests) {
      std::vector<Json> records = seq_records();
      std::erase_if(records, [&](const Json& r) { return !r.contains(field); });
      if (records.size() >= count || !seq_.wait_for_requests(requests, std::chrono::seconds(30))) return records;
    }
  }

  // What a log wrote of the page's lines and the commands' fields, each in
  // the order logged: the messages, the context's values and, by field
  // name, the commands' fields.
  struct Written {
    std::vector<std::string> messages, contexts;
    std::map<std::string, std::vector<std::string>> fields;
  };

  static std::string context_value(const std::string& context_json, const std::string& key) {
    const Json context = Json::parse(context_json, nullptr, false);
    return context.is_object() ? context.value(key, "") : "?";
  }

  static Written from_daily_file(const std::string& log, const std::string& key) {
    Written written;
    for (const std::string& line : lines_of(log)) {
      const Json record = Json::parse(line, nullptr, false);
      if (!record.is_object()) continue;
      const Json& f = record["fields"];
      if (record.value("target", "") == "qel::ui") {
        written.messages.push_back(f.value("message", ""));
        written.contexts.push_back(context_value(f.value("context_json", ""), key));
      }
      for (const Command& command : commands()) {
        if (f.value("message", "") == command.message) written.fields[command.field].push_back(f.value(command.field, ""));
      }
    }
    return written;
  }

  // The error stream writes a field as its JSON string, between quotes.
  static std::string stderr_value(const std::string& line, const std::string& name) {
    const std::size_t at = line.find(" " + name + "=\"");
    if (at == std::string::npos) return "?";
    std::size_t end = at + name.size() + 2;
    while (++end < line.size() && line[end] != '"') end += line[end] == '\\' ? 1 : 0;
    const Json text = Json::parse(line.substr(at + name.size() + 2, end - at - name.size() - 1), nullptr, false);
    return text.is_string() ? text.get<std::string>() : "?";
  }

  static Written from_stderr(const std::string& log, const std::string& key) {
    Written written;
    for (const std::string& line : lines_of(log)) {
      if (const std::size_t at = line.find(" qel::ui: "); at != std::string::npos) {
        const std::size_t from = at + 10;
        written.messages.push_back(line.substr(from, line.find(" trace_id=", from) - from));
        written.contexts.push_back(context_value(stderr_value(line, "context_json"), key));
      }
      for (const Command& command : commands()) {
        if (line.find(" " + command.message + " ") != std::string::npos) {
          written.fields[command.field].push_back(stderr_value(line, command.field));
        }
      }
    }
    return written;
  }

  Written from_log_server(const std::string& key, std::size_t count) const {
    Written written;
    for (const Json& page : wait_for_records("context_json", count)) {
      written.messages.push_back(page.value("@m", ""));
      written.contexts.push_back(context_value(page.value("context_json", ""), key));
    }
    for (const Command& command : commands()) {
      for (const Json& record : wait_for_records(command.field, count)) {
        written.fields[command.field].push_back(record.value(command.field, ""));
      }
    }
    return written;
  }

  // Each of the three logs wrote every text alike in every place, and as
  // `expect` says of it.
  void expect_alike(const std::vector<std::string>& texts, const std::string& key,
                    const std::function<void(const std::string&, const std::string&)>& expect) {
    const Written served = from_log_server(key, texts.size());
    stop();
    for (const auto& [where, written] : {std::pair{"daily file", from_daily_file(log_text(), key)},
                                         std::pair{"desktop.stderr", from_stderr(stderr_text(), key)},
                                         std::pair{"log server", served}}) {
      SCOPED_TRACE(where);
      ASSERT_EQ(written.messages.size(), texts.size());
      ASSERT_EQ(written.contexts.size(), texts.size());
      for (const Command& command : commands()) ASSERT_EQ(written.fields.at(command.field).size(), texts.size());
      for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        const std::string& message = written.messages[i];
        EXPECT_EQ(written.contexts[i], message);
        for (const Command& command : commands()) EXPECT_EQ(written.fields.at(command.field)[i], message) << command.field;
        expect(texts[i], message);
      }
    }
  }

  qel_fakes::HttpSink seq_;
};

// A window command's field and the page's context carry the stored secret,
// the profile's login and host and a URL's password as the page's message
// does: the secret as «[скрыто: секрет]», the values by their pseudonyms.
TEST_F(LoggedFieldsProgramTest, AFieldCarriesWhatTheMessageOfTheSameTextWouldInEveryLog) {
  ASSERT_NO_FATAL_FAILURE(open());
  const std::vector<std::string> texts = {
      fmt::format("cap {} {}", kLogin, kStored),
      fmt::format("{}:1545 {}", kHost, kLogin),
      fmt::format("mysql://{}:{}@{}/db", kLogin, kTyped, kHost),
  };
  for (const std::string& text : texts) log_everywhere(text, "detail");
  expect_alike(texts, "detail", [](const std::string& text, const std::string& written) {
    EXPECT_FALSE(holds_real_value(written)) << written;
    EXPECT_EQ(written.find("***"), std::string::npos) << written;
    if (text.find(kStored) != std::string::npos || text.find(kTyped) != std::string::npos) {
      EXPECT_NE(written.find("[скрыто: секрет]"), std::string::npos) << written;
    }
    EXPECT_NE(written.find("user_"), std::string::npos) << written;
  });
}

// Random texts of known values, the stored secret and password forms, each
// logged as the page's message, in its context under a random name and in
// the commands' fields: every log writes them all alike, no real value kept.
TEST_F(LoggedFieldsProgramTest, SeededTextsAreWrittenAlikeInEveryFieldOfEveryLog) {
  const std::uint32_t seed = property_seed(20270101);
  SCOPED_TRACE(fmt::format("seed {} (QEL_PROPERTY_SEED replays it)", seed));
  std::mt19937 random(seed);
  const auto pick = [&random](const std::vector<std::string>& from) {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  const std::vector<std::string> values = {std::string(kHost), std::string(kLogin), std::string(kStored),
                                           fmt::format("{}:1545", kHost), fmt::format("/home/{}/x", kLogin)};
  const std::vector<std::string> forms = {"--password={}", "PGPASSWORD={}", "Password={};", "secret={}"};
  const std::vector<std::string> secrets = {std::string(kStored), std::string(kTyped)};
  const std::vector<std::string> words = {"узел", "вход", "ok", "сбой:", "step"};
  // A command's field takes at most 64 characters.
  constexpr std::size_t kFieldChars = 64;
  std::vector<std::string> texts;
  while (texts.size() < 12) {
    std::string text = pick(words);
    for (int part = 0; part < 3; ++part) {
      text += " ";
      text += random() % 2 == 0 ? pick(values) : fmt::format(fmt::runtime(pick(forms)), pick(secrets));
    }
    if (text.size() <= kFieldChars) texts.push_back(text);
  }
  std::string key;
  for (int i = 0; i < 8; ++i) key += static_cast<char>('a' + random() % 26);
  ASSERT_NO_FATAL_FAILURE(open());
  for (const std::string& text : texts) log_everywhere(text, key);
  expect_alike(texts, key, [](const std::string&, const std::string& written) {
    EXPECT_FALSE(holds_real_value(written)) << written;
  });
}

// A host and a login only an answer named: the mapping pairs them, no
// profile does.
constexpr std::string_view kAnsweredHost = "arch-db4.sev.lan";
constexpr std::string_view kAnsweredLogin = "kuznecova";

// An earlier run's answer paired a host and a login in the mapping; in the
// next run a window command logs them before any tool call, and every log
// names them by the pseudonyms that answer gave them.
TEST_F(LoggedFieldsProgramTest, AValueTheMappingPairedInAnEarlierRunIsLoggedByItsPseudonymBeforeAnyToolCall) {
  auto first = start(listing_script(kAnsweredHost, kAnsweredLogin));
  ASSERT_TRUE(first);
  ASSERT_NO_FATAL_FAILURE(attach(std::move(*first)));
  ASSERT_NO_FATAL_FAILURE(join_session([] { return Json{{"server_os", "linux"}}; }));
  const Json answer = answer_to(service_, 0, tool_call_envelope("c-1", "1c-rac", "listing", Json::object()));
  const Json result = answer["payload"]["result"];
  const std::string host = result.value("host", ""), login = result.value("login", "");
  ASSERT_TRUE(host.starts_with("host_")) << answer.dump();
  ASSERT_TRUE(login.starts_with("user_")) << answer.dump();
  stop();

  auto second = start(listing_script(kAnsweredHost, kAnsweredLogin),
                      {{"QEL_SEQ_INGEST_URL", seq_.url()}, {"QEL_SEQ_API_KEY", "test-key"}});
  ASSERT_TRUE(second);
  ASSERT_NO_FATAL_FAILURE(attach(std::move(*second)));
  const std::string text = fmt::format("cap {} {}", kAnsweredHost, kAnsweredLogin);
  link_->request("qel/advisory.record", Json{{"capability", text}, {"decision", "proposed"}});
  std::vector<std::string> served;
  for (const Json& record : wait_for_records("capability", 1)) served.push_back(record.value("capability", ""));
  stop();
  const std::string expected = fmt::format("cap {} {}", host, login);
  for (const auto& [where, written] :
       {std::pair{"daily file", from_daily_file(log_text(), "detail").fields["capability"]},
        std::pair{"desktop.stderr", from_stderr(stderr_text(), "detail").fields["capability"]},
        std::pair{"log server", served}}) {
    SCOPED_TRACE(where);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], expected);
  }
}

}  // namespace
}  // namespace qel_desktop::testing::logged_fields
