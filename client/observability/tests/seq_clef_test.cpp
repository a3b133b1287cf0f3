#include <gtest/gtest.h>

#include <limits>

#include "qel_base/rfc3339.hpp"
#include "seq_batcher.hpp"
#include "seq_clef.hpp"

namespace qel_observability::seq {
namespace {

using Json = qel_base::json::Value;

const auto kHandledAt = qel_base::rfc3339::parse_time_point("2024-05-01T12:34:56.789Z").value();

Properties fixed_properties() {
  return {{"app", "qel-client"}, {"host_kind", "collector"}, {"version", "0.3.8"}};
}

std::string line_of(Level level, std::string_view message, const std::vector<Field>& fields,
                    const Properties& properties = fixed_properties()) {
  return clef_line(Event{.level = level, .target = "qel_executor", .message = message, .fields = fields},
                   properties, kHandledAt);
}

TEST(ClefLine, GoldenFormat) {
  const std::vector<Field> fields = {
      {"Zone", "east"},      {"count", 3},          {"bytes", 18446744073709551615ULL}, {"ok", true},
      {"ratio", 0.25},       {"inf", std::numeric_limits<double>::infinity()},
      {"nan", std::numeric_limits<double>::quiet_NaN()},
      {"kind", DebugText{"\"Timeout\""}},
  };
  EXPECT_EQ(line_of(Level::Warn, "\"poll slow\"", fields),
            R"({"@l":"Warning","@m":"poll slow","@t":"2024-05-01T12:34:56.789Z","Zone":"east","app":"qel-client",)"
            R"("bytes":18446744073709551615,"count":3,"host_kind":"collector","inf":"inf","kind":"Timeout",)"
            R"("nan":"NaN","ok":true,"ratio":0.25,"target":"qel_executor","version":"0.3.8"})");
}

TEST(ClefLine, LevelNames) {
  const std::pair<Level, const char*> cases[] = {{Level::Trace, "Verbose"},
                                                 {Level::Debug, "Debug"},
                                                 {Level::Info, "Information"},
                                                 {Level::Warn, "Warning"},
                                                 {Level::Error, "Error"}};
  for (const auto& [level, name] : cases) EXPECT_EQ(Json::parse(line_of(level, "m", {}))["@l"], name);
}

TEST(ClefLine, FieldsOverrideTargetAndProperties) {
  const Json record = Json::parse(line_of(Level::Info, "m", {{"target", "other"}, {"version", "9"}}));
  EXPECT_EQ(record["target"], "other");
  EXPECT_EQ(record["version"], "9");
}

TEST(ClefLine, SecretFieldsAreHiddenWhateverTheirType) {
  const struct {
    const char* name;
    bool hidden;
  } cases[] = {{"password", true}, {"Token", true},   {"API_KEY", true},        {"Authorization", true},
               {"pwd", true},      {"Пароль", true},  {"client_secret", true},  {"db_user", true},
               {"my_password_hint", false},           {"attempt", false}};
  for (const auto& c : cases) {
    const Json record = Json::parse(line_of(Level::Info, "m", {{c.name, 12345}}));
    EXPECT_EQ(record[c.name], c.hidden ? Json("***") : Json(12345)) << c.name;
  }
}

TEST(ClefLine, MessageAndTextValuesAreMasked) {
  const Json record =
      Json::parse(line_of(Level::Error, "login failed password=hunter2", {{"detail", "token=hunter2"}}));
  EXPECT_EQ(record["@m"], "login failed password=***");
  EXPECT_EQ(record["detail"], "token=***");
}

TEST(Endpoint, SingleSlashBeforeTheApiPath) {
  for (const char* url : {"http://seq.local:5341", "http://seq.local:5341/", "http://seq.local:5341//"}) {
    EXPECT_EQ(batcher::endpoint_of(url), "http://seq.local:5341/api/events/raw") << url;
  }
}

}  // namespace
}  // namespace qel_observability::seq
