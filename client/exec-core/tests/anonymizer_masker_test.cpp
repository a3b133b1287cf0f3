#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <qel_observability/testing/capture.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <limits>
#include <string>
#include <vector>

#include "anonymizer_masker_fixture.hpp"
#include "qel_base/json.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"
#include "qel_exec_core/anonymizer/tool_result_masker.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
using namespace qel_exec_core::anonymizer::tool_result_masker;
using nlohmann::json;
using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

constexpr std::string_view kTarget = "qel::anonymizer";
const qel_base::Uuid kTrace = qel_base::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF").value();
const qel_base::Uuid kSession = qel_base::Uuid::parse("00112233-4455-6677-8899-aabbccddeeff").value();

json anonymizer_masker_masked_as(std::string_view category) { return {{"x-qel-mask", category}}; }

json anonymizer_masker_object_of(json properties) {
  return {{"type", "object"}, {"additionalProperties", false}, {"properties", std::move(properties)}};
}

MaskCallInfo call_info(json arguments = {{"cluster", "main"}}, std::vector<RemaskPair> pairs = {}) {
  return {.mcp_server_id = "1c-rac",
          .tool_name = "sessions",
          .arguments = std::move(arguments),
          .unmasked_pairs = std::move(pairs),
          .trace_id = kTrace,
          .session_id = kSession,
          .elapsed_ms = 1234};
}

class ToolResultMaskerTest : public qel_exec_core::anonymizer::testing::MaskerTest {
 protected:
  std::expected<MaskedToolResult, AnonymizerError> mask(const MaskCallInfo& call, json value, const json& schema) {
    return run(mask_tool_result(context(), call, std::move(value), schema));
  }

  // trace_id|mcp_server|tool_name|args_hash|result_hash|status|duration_ms of the only row.
  std::string audit_row() {
    return scalar(
        "SELECT trace_id || '|' || mcp_server || '|' || tool_name || '|' || args_hash || '|' || result_hash || '|' "
        "|| status || '|' || duration_ms FROM audit_events");
  }
};

TEST_F(ToolResultMaskerTest, MasksTheResultAndRecordsItsEventAndAuditRow) {
  ScopedCapture capture;
  const MaskCallInfo call = call_info();
  const json schema = anonymizer_masker_object_of({{"host", anonymizer_masker_masked_as("pii.hostname")}, {"count", {{"type", "integer"}}}});

  const auto masked = mask(call, {{"host", "srv-1c-01"}, {"count", 3}}, schema);

  ASSERT_TRUE(masked.has_value()) << to_string(masked.error());
  const std::string host = pseudonym::assign(MaskCategory::Host, "srv-1c-01");
  EXPECT_EQ(masked->value, (json{{"host", host}, {"count", 3}}));
  ASSERT_EQ(masked->findings.size(), 1u);
  EXPECT_EQ(masked->findings[0], (MaskFinding{"srv-1c-01", host, FindingSource::Schema, MaskCategory::Host}));

  EXPECT_EQ(audit_row(), "6f9619ff-8b86-d011-b42d-00c04fc964ff|1c-rac|sessions|" + json_sha256_hex(call.arguments) +
                             "|" + json_sha256_hex(masked->value) + "|ok|1234");

  const auto events = ring_.recent(10);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].direction, mapping_events::Direction::Outbound);
  EXPECT_EQ(events[0].envelope_type, mapping_events::EnvelopeType::ToolResultRemote);
  EXPECT_EQ(events[0].trace_id, kTrace);
  EXPECT_EQ(events[0].session_id, kSession);
  EXPECT_EQ(events[0].pseudonyms_used, std::vector<std::string>{host});

  const auto logged = capture->find(Level::Info, kTarget, "contour 2: tool result masked");
  ASSERT_TRUE(logged.has_value());
  EXPECT_EQ(logged->field_text("mcp_id"), "1c-rac");
  EXPECT_EQ(logged->field_text("tool"), "sessions");
  EXPECT_EQ(logged->field_text("trace_id"), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
  EXPECT_EQ(logged->field_text("hits"), "1");
  EXPECT_EQ(logged->field_text("duration_ms"), "1234");
}

TEST_F(ToolResultMaskerTest, ASchemaThatDeclaresNothingIsRefusedWhateverTheResultHolds) {
  for (const json& schema : {json::object(), json::array(), json(true), json("object"), json()}) {
    ScopedCapture capture;
    const auto masked = mask(call_info(), {{"count", 3}}, schema);
    ASSERT_FALSE(masked.has_value()) << schema.dump();
    EXPECT_EQ(masked.error().kind(), AnonymizerError::Kind::Schema);
    EXPECT_EQ(masked.error().text(), "mcp '1c-rac' tool 'sessions': outputSchema declares nothing to mask");
    const auto warned =
        capture->find(Level::Warn, kTarget, "contour 2: outputSchema declares nothing — refusing to mask");
    ASSERT_TRUE(warned.has_value()) << schema.dump();
    EXPECT_EQ(warned->field_text("mcp_id"), "1c-rac");
    EXPECT_EQ(warned->field_text("tool"), "sessions");
    EXPECT_EQ(warned->field_text("trace_id"), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
  }
  EXPECT_EQ(audit_rows(), "0");
  EXPECT_TRUE(ring_.recent(10).empty());
}

TEST_F(ToolResultMaskerTest, AResultWithNothingToMaskStillLeavesAnEventAndAnAuditRow) {
  ScopedCapture capture;
  const auto masked = mask(call_info(), {{"count", 3}}, anonymizer_masker_object_of({{"count", {{"type", "integer"}}}}));
  ASSERT_TRUE(masked.has_value());
  EXPECT_TRUE(masked->findings.empty());
  EXPECT_EQ(scalar("SELECT status FROM audit_events"), "ok");
  ASSERT_EQ(ring_.recent(10).size(), 1u);
  EXPECT_TRUE(ring_.recent(10)[0].pseudonyms_used.empty());
  EXPECT_EQ(capture->find(Level::Info, kTarget, "contour 2: tool result masked")->field_text("hits"), "0");
}

TEST_F(ToolResultMaskerTest, AFailedWalkSendsNothingAndWritesNoAuditRow) {
  struct Case {
    json value;
    json schema;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"srv-1c-01", {{"type", "string"}}, "output schema would let a string through without x-qel-mask"},
      {{{"note", "free"}}, {{"type", "object"}}, "output schema would let a string through without x-qel-mask"},
      {{{"content", {{{"type", "text"}, {"text", "srv-1c-01"}}}}},
       anonymizer_masker_object_of({{"count", {{"type", "integer"}}}}),
       "output schema would let a string through without x-qel-mask"},
  };
  for (const Case& c : cases) {
    const auto masked = mask(call_info(), c.value, c.schema);
    ASSERT_FALSE(masked.has_value()) << c.value.dump();
    EXPECT_EQ(masked.error().kind(), AnonymizerError::Kind::Schema);
    EXPECT_EQ(masked.error().text(), c.text);
  }
  EXPECT_EQ(audit_rows(), "0");
  EXPECT_TRUE(ring_.recent(10).empty());
}

TEST_F(ToolResultMaskerTest, TheResultsNewPseudonymsTakeOneCommitAndAFailedWalkStoresNone) {
  int commits = 0;
  const auto count = [](void* counter) {
    ++*static_cast<int*>(counter);
    return 0;
  };
  locked([&](sqlite3* connection) { return sqlite3_commit_hook(connection, count, &commits); });
  const json hosts = {{"type", "array"}, {"items", anonymizer_masker_masked_as("pii.hostname")}};
  const auto masked = mask(call_info(), {{"hosts", {"srv-a", "srv-b", "srv-c", "srv-a"}}},
                           anonymizer_masker_object_of({{"hosts", hosts}}));
  ASSERT_TRUE(masked.has_value()) << to_string(masked.error());
  EXPECT_EQ(commits, 2);  // the pseudonyms, then the audit row
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM mapping_aliases"), "3");

  const json open_schema = {{"type", "object"}, {"properties", {{"host", anonymizer_masker_masked_as("pii.hostname")}}}};
  EXPECT_FALSE(mask(call_info(), {{"host", "srv-new"}, {"note", "free"}}, open_schema).has_value());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM mapping_aliases"), "3");
  locked([](sqlite3* connection) { return sqlite3_commit_hook(connection, nullptr, nullptr); });
}

TEST_F(ToolResultMaskerTest, ARefusedAuditInsertStillYieldsTheMaskedResult) {
  exec("CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_events BEGIN SELECT RAISE(ABORT, 'audit refused'); END");
  ScopedCapture capture;
  const auto masked = mask(call_info(), {{"host", "srv-1c-01"}}, anonymizer_masker_object_of({{"host", anonymizer_masker_masked_as("pii.hostname")}}));
  ASSERT_TRUE(masked.has_value());
  EXPECT_EQ(masked->value["host"], pseudonym::assign(MaskCategory::Host, "srv-1c-01"));
  const auto warnings = capture->with_target(kTarget);
  const auto count = std::ranges::count_if(warnings, [](const auto& e) {
    return e.level == Level::Warn && e.message == "audit_events insert failed (masked result already produced)";
  });
  EXPECT_EQ(count, 1);
  const auto warned =
      capture->find(Level::Warn, kTarget, "audit_events insert failed (masked result already produced)");
  ASSERT_TRUE(warned.has_value());
  EXPECT_NE(warned->field_text("error")->find("audit refused"), std::string::npos);
  EXPECT_EQ(warned->field_text("trace_id"), "6f9619ff-8b86-d011-b42d-00c04fc964ff");
  EXPECT_EQ(audit_rows(), "0");
}

TEST_F(ToolResultMaskerTest, AnEmptyServerIdIsStoredAsUnknownButLoggedEmpty) {
  ScopedCapture capture;
  MaskCallInfo call = call_info();
  call.mcp_server_id.clear();
  ASSERT_TRUE(mask(call, {{"count", 1}}, anonymizer_masker_object_of({{"count", {{"type", "integer"}}}})).has_value());
  EXPECT_EQ(scalar("SELECT mcp_server FROM audit_events"), "unknown");
  EXPECT_EQ(capture->find(Level::Info, kTarget, "contour 2: tool result masked")->field_text("mcp_id"), "");
}

TEST_F(ToolResultMaskerTest, ALongerElapsedTimeThanTheColumnHoldsIsStoredAsItsLargestValue) {
  MaskCallInfo call = call_info();
  call.elapsed_ms = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(mask(call, {{"count", 1}}, anonymizer_masker_object_of({{"count", {{"type", "integer"}}}})).has_value());
  EXPECT_EQ(scalar("SELECT duration_ms FROM audit_events"), "9223372036854775807");
}

TEST_F(ToolResultMaskerTest, EchoedArgumentValuesAreRemaskedAnywhereInTheResult) {
  const std::string host = "host_1a2b3c4d";
  const MaskCallInfo call = call_info({{"cluster", "srv-1c-01"}}, {{host, "srv-1c-01"}});
  const json schema = anonymizer_masker_object_of({{"note", anonymizer_masker_masked_as("none")},
                                 {"raw", anonymizer_masker_masked_as("infrastructure")},
                                 {"by_host", {{"type", "object"}, {"additionalProperties", {{"type", "integer"}}}}}});
  const json value = {{"note", "кластер SRV-1C-01 недоступен"},
                      {"raw", {{"path", "\\\\srv-1c-01\\share"}}},
                      {"by_host", {{"srv-1c-01", 2}}}};

  const auto masked = mask(call, value, schema);

  ASSERT_TRUE(masked.has_value()) << to_string(masked.error());
  EXPECT_EQ(masked->value, (json{{"note", "кластер " + host + " недоступен"},
                                 {"raw", {{"path", "\\\\" + host + "\\share"}}},
                                 {"by_host", {{host, 2}}}}));
  // The audit row hashes what is sent, not what the tool returned.
  EXPECT_EQ(scalar("SELECT result_hash FROM audit_events"), json_sha256_hex(masked->value));
}

// A taxpayer number the walk found is hidden again only where the INN rule
// takes it: a byte count of the same digits beside it stays whole, in its
// own text and in another one; one the call restored is hidden wherever it is.
TEST_F(ToolResultMaskerTest, AFoundTaxpayerNumberIsHiddenAgainOnlyWhereTheInnRuleTakesIt) {
  const std::string found = pseudonym::assign(MaskCategory::Inn, "2147483657");
  const std::string restored = pseudonym::assign(MaskCategory::Inn, "7707083893");
  const MaskCallInfo call = call_info(
      {{"cluster", "main"}}, {{.pseudonym = restored, .real_value = "7707083893", .restored = true}});
  // The restored number is also a field's own value, found first.
  const json schema = anonymizer_masker_object_of({{"inn", anonymizer_masker_masked_as("pii.inn")},
                                                   {"note", anonymizer_masker_masked_as("freetext")},
                                                   {"plain", anonymizer_masker_masked_as("none")}});
  const json value = {{"inn", "7707083893"},
                      {"note", "счётчик 2147483657, объём 2147483657 байт"},
                      {"plain", "объём 2147483657 байт, 7707083893 шт"}};

  const auto masked = mask(call, value, schema);

  ASSERT_TRUE(masked.has_value()) << to_string(masked.error());
  EXPECT_EQ(masked->value, (json{{"inn", restored},
                                 {"note", "счётчик " + found + ", объём 2147483657 байт"},
                                 {"plain", "объём 2147483657 байт, " + restored + " шт"}}));
}

// The call's host is also a login the result names: standing alone it is
// the login's pseudonym, the earlier pair's, and followed by its domain it is
// still the host's full name.
TEST_F(ToolResultMaskerTest, AHostThatIsAlsoALoginKeepsItsFullName) {
  const std::string host = "host_1a2b3c4d";
  const MaskCallInfo call = call_info({{"cluster", "srv-1c-01"}}, {{host, "srv-1c-01"}});
  const json schema = anonymizer_masker_object_of(
      {{"user", anonymizer_masker_masked_as("pii.user_login")}, {"raw", anonymizer_masker_masked_as("infrastructure")}});

  const auto masked = mask(call, {{"user", "srv-1c-01"}, {"raw", "srv-1c-01.corp.local, srv-1c-01"}}, schema);

  ASSERT_TRUE(masked.has_value()) << to_string(masked.error());
  const std::string user = masked->value.at("user");
  EXPECT_TRUE(user.starts_with("user_")) << masked->value.dump();
  EXPECT_EQ(masked->value.at("raw"), host + ".corp.local, " + user);
}

// The login of a URL, which the texts' mask gives a user's pseudonym there,
// is that pseudonym in every other text of the result, also where no rule masks.
TEST_F(ToolResultMaskerTest, AUrlsLoginIsItsPseudonymInEveryTextOfTheResult) {
  const json schema = anonymizer_masker_object_of(
      {{"dsn", anonymizer_masker_masked_as("none")}, {"who", anonymizer_masker_masked_as("none")}});

  const auto masked = mask(call_info(), {{"dsn", "postgres://ivanov:pw-7@db/erp"}, {"who", "ivanov"}}, schema);

  ASSERT_TRUE(masked.has_value()) << to_string(masked.error());
  const std::string user = masked->value.at("who");
  EXPECT_TRUE(user.starts_with("user_")) << masked->value.dump();
  EXPECT_EQ(masked->value.at("dsn"), "postgres://" + user + ":" + std::string(kSecretReplacement) + "@db/erp");
}

// A URL's login is a pair of the mapping from the answer it stands in, and
// a pseudonym a rule finds where a login stands is no login of its own.
TEST_F(ToolResultMaskerTest, AUrlsLoginIsAPairOfTheMappingFromItsAnswerOn) {
  const json schema = anonymizer_masker_object_of({{"note", anonymizer_masker_masked_as("freetext")}});

  const auto first =
      mask(call_info(), {{"note", "нет входа: postgresql://ivanov:Qw-9x!@db-main.corp.local:5432/buh"}}, schema);

  ASSERT_TRUE(first.has_value()) << to_string(first.error());
  const std::string user = pseudonym::assign(MaskCategory::User, "ivanov");
  EXPECT_EQ(first->value.at("note"),
            "нет входа: postgresql://" + user + ":" + std::string(kSecretReplacement) + "@db-main.corp.local:5432/buh");
  EXPECT_EQ(scalar("SELECT group_concat(real_value || '=' || pseudonym) FROM mapping_aliases"), "ivanov=" + user);
  const auto quoted = mask(call_info(), {{"note", "/N " + user + "; /Nivanov"}}, schema);
  ASSERT_TRUE(quoted.has_value()) << to_string(quoted.error());
  EXPECT_EQ(quoted->value.at("note"), "/N " + user + "; /N" + user);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM mapping_aliases"), "1");
}

// A result of many values, the second pass built of those its texts hold:
// an echo of one host in another letter case, one escaped, the call's
// value and a pseudonym written in a note still come back as before.
TEST_F(ToolResultMaskerTest, ManyValuesStillFindTheirEchoesInTheResultsTexts) {
  const std::string restored = "host_1a2b3c4d";
  const MaskCallInfo call = call_info({{"cluster", "srv-1c-01"}}, {{restored, "srv-1c-01"}});
  const json item = anonymizer_masker_object_of(
      {{"host", anonymizer_masker_masked_as("pii.hostname")}, {"note", anonymizer_masker_masked_as("none")}});
  const json schema = anonymizer_masker_object_of({{"rows", {{"type", "array"}, {"items", item}}}});
  json rows = json::array();
  for (int i = 0; i < 12'000; ++i) rows.push_back({{"host", fmt::format("app{:06}.example.ru", i)}, {"note", "ok"}});
  rows[5]["note"] = "копия на APP000042.EXAMPLE.RU и app000043%2Eexample%2Eru";
  rows[6]["note"] = "кластер SRV-1C-01, узел " + restored;

  const auto masked = mask(call, json{{"rows", rows}}, schema);

  ASSERT_TRUE(masked.has_value()) << to_string(masked.error());
  const json& out = masked->value.at("rows");
  const std::string host42 = out[42].at("host");
  const std::string host43 = out[43].at("host");
  EXPECT_TRUE(host42.starts_with("host_")) << host42;
  EXPECT_EQ(out[5].at("note"), "копия на " + host42 + " и " + host43);
  EXPECT_EQ(out[6].at("note"), "кластер " + restored + ", узел " + restored);
  EXPECT_EQ(out[7].at("note"), "ok");
}

// A server that masks the values restored into its text itself gets the
// service's clear text back as written: neither the call's restored values
// nor a stored value is remasked where the text names them, while the
// free-text rules and the call's secrets still apply.
TEST_F(ToolResultMaskerTest, AServerThatMasksRestoredValuesItselfGetsClearTextBackAsWritten) {
  seed(MaskCategory::Host, "host_5e6f7a8b", "складсервер");
  const json schema = anonymizer_masker_object_of({{"compiled", anonymizer_masker_masked_as("freetext")}});
  const json page = {{"compiled", "СкладСервер и srv-1c-01 в ответе; пароль Tr0ub4dor; почта a.petrov@corp.example"}};
  MaskCallInfo call = call_info(json{{"query", "srv-1c-01 Tr0ub4dor"}},
                                {{"host_1a2b3c4d", "srv-1c-01"}, {std::string(kSecretReplacement), "Tr0ub4dor"}});
  call.server_masks_restored = true;
  const auto masked = mask(call, page, schema);
  ASSERT_TRUE(masked.has_value()) << to_string(masked.error());
  const std::string compiled = masked->value.at("compiled");
  EXPECT_TRUE(compiled.starts_with("СкладСервер и srv-1c-01 в ответе; пароль " + std::string(kSecretReplacement)))
      << compiled;
  EXPECT_EQ(compiled.find("a.petrov@corp.example"), std::string::npos) << compiled;
}

int count_commit(void* commits) {
  ++*static_cast<int*>(commits);
  return 0;
}

// The rows a large result adds are written in transactions of at most 500,
// the lock let go between them, then the audit row in one of its own.
TEST_F(ToolResultMaskerTest, AResultsRowsAreWrittenInShortTransactions) {
  json users = json::array();
  for (int i = 0; i < 1'200; ++i) users.push_back(fmt::format("clerk.{:04}", i));
  const json schema =
      anonymizer_masker_object_of({{"users", {{"type", "array"}, {"items", anonymizer_masker_masked_as("pii.user_login")}}}});
  int commits = 0;
  locked([&commits](sqlite3* c) { return sqlite3_commit_hook(c, count_commit, &commits); });
  const auto masked = mask(call_info(), json{{"users", users}}, schema);
  locked([](sqlite3* c) { return sqlite3_commit_hook(c, nullptr, nullptr); });
  ASSERT_TRUE(masked.has_value()) << to_string(masked.error());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM mapping_aliases"), "1200");
  EXPECT_EQ(commits, 4);
  EXPECT_EQ(masked->value["users"][1], alias(MaskCategory::User, "clerk.0001"));
}

// Only a whole string the tool's input schema declares was sent in the
// clear: it goes back as sent and is not stored. The same names in `_meta`,
// in an undeclared member, inside a longer declared text, or with no input
// schema at all get their pseudonyms.
TEST_F(ToolResultMaskerTest, OnlyWholeDeclaredArgumentsGoBackAsSent) {
  const json input_schema = {{"type", "object"},
                             {"properties", {{"user", {{"type", "string"}}}, {"filter", {{"type", "object"},
                              {"properties", {{"users", {{"type", "array"}, {"items", {{"type", "string"}}}}}}}}}}}};
  const json schema = anonymizer_masker_object_of({{"users", {{"type", "array"}, {"items", anonymizer_masker_masked_as("pii.fio")}}}});
  const std::vector<std::string> names = {"Смирнова Мария", "Кузнецов Олег", "Кассир Смирнов"};
  struct Case {
    std::string name;
    json arguments;
    json input_schema;
    bool sent_as_is;
  };
  const std::vector<Case> cases = {
      {"declared", {{"user", names[0]}, {"filter", {{"users", {names[1], names[2]}}}}}, input_schema, true},
      {"in _meta", {{"user", "x"}, {"_meta", {{"user", names[0]}, {"users", names}}}}, input_schema, false},
      {"undeclared", {{"user", "x"}, {"guesses", names}, {"filter", {{"more", names}}}}, input_schema, false},
      {"inside a longer text", {{"user", names[0] + ", " + names[1] + ", " + names[2]}}, input_schema, false},
      {"no input schema", {{"user", names[0]}, {"filter", {{"users", {names[1], names[2]}}}}}, json(), false},
  };
  for (const Case& c : cases) {
    MaskCallInfo call = call_info(c.arguments);
    call.input_schema = c.input_schema;
    const auto masked = mask(call, {{"users", names}}, schema);
    ASSERT_TRUE(masked.has_value()) << c.name << ": " << to_string(masked.error());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& got = masked->value["users"][i].get_ref<const std::string&>();
      if (c.sent_as_is) {
        EXPECT_EQ(got, names[i]) << c.name;
      } else {
        EXPECT_EQ(got, pseudonym::assign(MaskCategory::User, names[i])) << c.name;
      }
    }
    EXPECT_EQ(masked->findings.size(), c.sent_as_is ? 0u : names.size()) << c.name;
  }
}

// A tool that writes the call's path into XML escapes it; the home-folder
// rule must not take "o&apos" for a user before the escaped whole is found.
TEST_F(ToolResultMaskerTest, AnEscapedEchoOfTheCallsValueBecomesItsPseudonymWhole) {
  const std::string path = R"(C:\Users\o'brien\Отчёт & акт.xlsx)";
  const MaskCallInfo call = call_info({{"location", "path_0a1b2c3d"}}, {{"path_0a1b2c3d", path}});
  const json schema = anonymizer_masker_object_of({{"config", anonymizer_masker_masked_as("freetext")}});
  const std::string xml = R"(<log location="C:\Users\o&apos;brien\Отчёт &amp; акт.xlsx" history="24"/>)";
  const auto masked = mask(call, {{"config", xml}}, schema);
  ASSERT_TRUE(masked.has_value()) << to_string(masked.error());
  EXPECT_EQ(masked->value["config"], R"(<log location="path_0a1b2c3d" history="24"/>)");
  EXPECT_TRUE(masked->findings.empty());
}

TEST_F(ToolResultMaskerTest, PseudonymsMadeByThisMaskingAreNeverRemasked) {
  // The known value "user" also occurs inside every fresh user pseudonym.
  const MaskCallInfo call = call_info({{"filter", "user"}}, {{"host_11223344", "user"}});
  const auto masked = mask(call, {{"login", "ivanov"}}, anonymizer_masker_object_of({{"login", anonymizer_masker_masked_as("pii.user_login")}}));
  ASSERT_TRUE(masked.has_value()) << to_string(masked.error());
  EXPECT_EQ(masked->value["login"], pseudonym::assign(MaskCategory::User, "ivanov"));
}

TEST_F(ToolResultMaskerTest, TwoKeysThatRemaskAlikeFailTheCall) {
  const MaskCallInfo call = call_info({{"user", "Ivanov"}}, {{"user_0a1b2c3d", "Ivanov"}});
  const json schema = anonymizer_masker_object_of({{"by_user", {{"type", "object"}, {"additionalProperties", {{"type", "integer"}}}}}});
  const auto masked = mask(call, {{"by_user", {{"Ivanov", 1}, {"IVANOV", 2}}}}, schema);
  ASSERT_FALSE(masked.has_value());
  EXPECT_EQ(masked.error().kind(), AnonymizerError::Kind::Remask);
  EXPECT_EQ(to_string(masked.error()), "anonymizer remask failed: two result keys became one after remask");
  EXPECT_EQ(audit_rows(), "0");
}

TEST_F(ToolResultMaskerTest, ArgumentsInAnotherMemberOrderGiveTheSameHash) {
  const json first = qel_base::json::parse(R"({"b":1,"a":"x"})").value();
  const json second = qel_base::json::parse(R"({"a":"x","b":1})").value();
  EXPECT_EQ(json_sha256_hex(first), "cdab067e9f3beb32d1252cfd63e492592fecbf591b0d08cadb24bb17f3864246");
  EXPECT_EQ(json_sha256_hex(second), json_sha256_hex(first));
  EXPECT_EQ(json_sha256_hex(qel_base::json::parse(R"({"я": "Пётр", "a": [true, null, 2.5]})").value()),
            "29bb9ff5a5dbce4906010c12610ea1f2ac7a59b2324b77f40729bd34cc796b50");

  ASSERT_TRUE(mask(call_info(first), {{"n", 1}}, anonymizer_masker_object_of({{"n", {{"type", "integer"}}}})).has_value());
  ASSERT_TRUE(mask(call_info(second), {{"n", 1}}, anonymizer_masker_object_of({{"n", {{"type", "integer"}}}})).has_value());
  EXPECT_EQ(scalar("SELECT COUNT(DISTINCT args_hash) FROM audit_events"), "1");
}

TEST_F(ToolResultMaskerTest, TheWalkWaitsForTheDatabaseLock) {
  boost::asio::io_context io;
  std::optional<qel_exec_core::db::SharedDbHandle::Guard> held;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { held.emplace(co_await db().lock()); }, boost::asio::detached);
  io.run();
  ASSERT_TRUE(held.has_value());

  io.restart();
  const MaskCallInfo call = call_info();
  const json schema = anonymizer_masker_object_of({{"host", anonymizer_masker_masked_as("pii.hostname")}});
  const json value = {{"host", "srv-1c-01"}};
  bool done = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        auto masked = co_await mask_tool_result(context(), call, value, schema);
        done = masked.has_value();
      },
      boost::asio::detached);
  io.poll();
  EXPECT_FALSE(done);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM mapping_aliases"), "0");

  held.reset();
  io.restart();
  io.run();
  EXPECT_TRUE(done);
}

}  // namespace
