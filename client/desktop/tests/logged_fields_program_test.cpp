// Every text a log line of the built program carries is masked alike,
// whatever field it stands in: a window command's field, the page's own log
// line and its context are written in the daily file, on the error stream
// and in the log server's record as the page's message of the same text is,
// stored secrets hidden and the profile's values under their pseudonyms.
#include <fmt/format.h>
#include <gtest/gtest.h>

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

  // The page's line of `text`, its context holding it under `key`, and the
  // window command whose field carries it.
  void log_everywhere(const std::string& text, const std::string& key) {
    link_->request("qel.log.write", Json{{"level", "info"}, {"message", text}, {"context", {{key, text}}}});
    link_->request("qel/advisory.record", Json{{"capability", text}, {"decision", "proposed"}});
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

  // What each log wrote of the n-th page line and the n-th command: the
  // message, the context's value and the command's field, in that order.
  struct Written {
    std::string message, context, field;
  };

  static std::vector<Written> from_daily_file(const std::string& log, const std::string& key) {
    std::vector<Written> lines;
    std::vector<std::string> fields;
    for (const std::string& line : lines_of(log)) {
      const Json record = Json::parse(line, nullptr, false);
      if (!record.is_object()) continue;
      const Json& f = record["fields"];
      if (record.value("target", "") == "qel::ui") {
        const Json context = Json::parse(f.value("context_json", ""), nullptr, false);
        lines.push_back({f.value("message", ""), context.is_object() ? context.value(key, "") : "?", ""});
      }
      if (f.value("message", "") == "advisory.record") fields.push_back(f.value("capability", ""));
    }
    for (std::size_t i = 0; i < lines.size() && i < fields.size(); ++i) lines[i].field = fields[i];
    return lines;
  }

  // The error stream writes a field as its JSON string: these texts hold no
  // quote or backslash, so it is the text between the quotes.
  static std::string stderr_value(const std::string& line, const std::string& name) {
    const std::size_t at = line.find(" " + name + "=\"");
    if (at == std::string::npos) return "?";
    const std::size_t from = at + name.size() + 3;
    return line.substr(from, line.find("\" ", from) == std::string::npos ? line.rfind('"') - from
                                                                          : line.find("\" ", from) - from);
  }

  static std::vector<Written> from_stderr(const std::string& log, const std::string& key) {
    std::vector<Written> lines;
    std::vector<std::string> fields;
    for (const std::string& line : lines_of(log)) {
      if (const std::size_t at = line.find(" qel::ui: "); at != std::string::npos) {
        const std::size_t from = at + 10;
        const std::string message = line.substr(from, line.find(" trace_id=", from) - from);
        const Json context = Json::parse(Json::parse("\"" + stderr_value(line, "context_json") + "\"", nullptr, false)
                                             .get<std::string>(), nullptr, false);
        lines.push_back({message, context.is_object() ? context.value(key, "") : "?", ""});
      }
      if (line.find(" advisory.record ") != std::string::npos) fields.push_back(stderr_value(line, "capability"));
    }
    for (std::size_t i = 0; i < lines.size() && i < fields.size(); ++i) lines[i].field = fields[i];
    return lines;
  }

  std::vector<Written> from_log_server(const std::string& key, std::size_t count) const {
    const std::vector<Json> pages = wait_for_records("context_json", count);
    const std::vector<Json> commands = wait_for_records("capability", count);
    std::vector<Written> lines;
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const Json context = Json::parse(pages[i].value("context_json", ""), nullptr, false);
      lines.push_back({pages[i].value("@m", ""), context.is_object() ? context.value(key, "") : "?",
                       i < commands.size() ? commands[i].value("capability", "") : ""});
    }
    return lines;
  }

  // Each of the three logs wrote every text alike in the three places, and
  // as `expect` says of it.
  void expect_alike(const std::vector<std::string>& texts, const std::string& key,
                    const std::function<void(const std::string&, const std::string&)>& expect) {
    const std::vector<Written> served = from_log_server(key, texts.size());
    stop();
    for (const auto& [where, written] : {std::pair{"daily file", from_daily_file(log_text(), key)},
                                         std::pair{"desktop.stderr", from_stderr(stderr_text(), key)},
                                         std::pair{"log server", served}}) {
      SCOPED_TRACE(where);
      ASSERT_EQ(written.size(), texts.size());
      for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(written[i].context, written[i].message);
        EXPECT_EQ(written[i].field, written[i].message);
        expect(texts[i], written[i].message);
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
// logged as the page's message, in its context under a random name and in a
// command's field: every log writes the three alike, no real value kept.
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

}  // namespace
}  // namespace qel_desktop::testing::logged_fields
