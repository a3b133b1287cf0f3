#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "qel_observability/sentry_client.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_observability::sentry_client {
namespace {

// Sets or unsets one variable for the test's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

struct DsnCase {
  const char* name;
  std::optional<std::string> env;
  std::optional<std::string> expected;
};

class DsnFromEnv : public ::testing::TestWithParam<DsnCase> {};

TEST_P(DsnFromEnv, SetVariableWinsAndBlankSwitchesOff) {
  const ScopedEnv env("QEL_SENTRY_DSN", GetParam().env);
  EXPECT_EQ(dsn(), GetParam().expected);
}

// The build names no DSN, so without the variable reporting is off.
INSTANTIATE_TEST_SUITE_P(
    Table, DsnFromEnv,
    ::testing::Values(DsnCase{"unset", std::nullopt, std::nullopt}, DsnCase{"empty", "", std::nullopt},
                    DsnCase{"blank", " \t\u3000", std::nullopt},
                    DsnCase{"placeholder", "  __placeholder__ ", std::nullopt},
                    DsnCase{"not_utf8", "\xff\xfe", std::nullopt},
                    DsnCase{"trimmed", "  https://k@host/14\n", "https://k@host/14"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnvironmentName, ProdUnlessSetAndNotEmpty) {
  const struct {
    std::optional<std::string> env;
    std::string expected;
  } cases[] = {{std::nullopt, "prod"}, {"", "prod"}, {" staging ", " staging "}, {"\xff", "prod"}};
  for (const auto& c : cases) {
    const ScopedEnv env("QEL_ENVIRONMENT", c.env);
    EXPECT_EQ(environment_name(), c.expected) << c.env.value_or("<unset>");
  }
}

TEST(ParseDsn, AcceptsTheServiceAddressForms) {
  const struct {
    const char* text;
    const char* key;
    const char* url;
  } cases[] = {
      {"https://0123abcd@o1.ingest.example/14", "0123abcd", "https://o1.ingest.example/api/14/envelope/"},
      {"http://key@127.0.0.1:9000/42", "key", "http://127.0.0.1:9000/api/42/envelope/"},
      {"https://key:legacy@host/prefix/7", "key", "https://host/prefix/api/7/envelope/"},
      {"http://key@[::1]:8080/3", "key", "http://[::1]:8080/api/3/envelope/"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_dsn(c.text);
    ASSERT_TRUE(parsed) << c.text;
    EXPECT_EQ(parsed->public_key, c.key);
    EXPECT_EQ(parsed->envelope_url(), c.url);
    EXPECT_EQ(parsed->auth_header(),
              std::string("Sentry sentry_version=7, sentry_client=qel-sentry/0.1.0, sentry_key=") + c.key);
  }
}

TEST(ParseDsn, RefusesMalformedAddresses) {
  const struct {
    const char* text;
    DsnErrorKind kind;
  } cases[] = {
      {"ftp://k@h/1", DsnErrorKind::Scheme},      {"k@h/1", DsnErrorKind::Scheme},
      {"https://h/1", DsnErrorKind::PublicKey},   {"https://@h/1", DsnErrorKind::PublicKey},
      {"https://k@/1", DsnErrorKind::Host},       {"https://k@[::1/1", DsnErrorKind::Host},
      {"https://k@h:0/1", DsnErrorKind::Port},    {"https://k@h:99999/1", DsnErrorKind::Port},
      {"https://k@h:x/1", DsnErrorKind::Port},    {"https://k@h", DsnErrorKind::Project},
      {"https://k@h/", DsnErrorKind::Project},    {"https://k@h/1?x=2", DsnErrorKind::Project},
      {"https://k\r\nX: y@h/1", DsnErrorKind::PublicKey},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_dsn(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().kind, c.kind) << c.text;
  }
}

TEST(Init, StaysOffWithoutAUsableDsn) {
  EXPECT_FALSE(init({.dsn = std::nullopt}));
  EXPECT_FALSE(init({.dsn = "not a dsn"}));
}

struct StatusCase {
  const char* name;
  bool enabled;
  std::string transport_error;
  Level level;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};

class LogStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(LogStatus, WritesOneLineWithItsFields) {
  const StatusCase& c = GetParam();
  qel_observability::testing::ScopedCapture capture;
  log_status(c.enabled, c.transport_error, "stage", "collector");
  const auto events = capture->events();
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].level, c.level);
  EXPECT_EQ(events[0].target, "qel_observability::sentry_client");
  EXPECT_EQ(events[0].message, c.message);
  ASSERT_EQ(events[0].fields.size(), c.fields.size());
  for (const auto& [name, value] : c.fields) EXPECT_EQ(events[0].field_text(name), value) << name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogStatus,
    ::testing::Values(
        StatusCase{"off", false, "", Level::Info, "Sentry DSN is not configured — error tracking disabled",
                   {{"environment", "stage"}, {"host_kind", "collector"}, {"env_var", "QEL_SENTRY_DSN"}}},
        StatusCase{"transport_failed", true, "no handle", Level::Warn,
                   "Sentry включён, но доставка не собралась — события не уйдут",
                   {{"environment", "stage"}, {"host_kind", "collector"}, {"error", "no handle"}}},
        StatusCase{"on", true, "", Level::Info, "Sentry initialized",
                   {{"environment", "stage"}, {"host_kind", "collector"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_observability::sentry_client
