// The mapping, advisory and report-summary commands over the client
// database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/harness.hpp"
#include "qel_base/sha256.hpp"

namespace qel_executor::testing {
namespace {

using ::testing::ElementsAre;

// Drives the commands through a Harness that each test builds for itself, then compares the reply
// payload, the refusal text and the rows left in the database. add_alias puts mapping rows in by
// plain SQL, past the commands; its arguments are pasted between single quotes, so they must hold
// none. The hash column is derived from the pseudonym, so rows with different pseudonyms get
// different hashes. Time comes from the harness clock, which moves only when a test advances it,
// so expected timestamps can be written out exactly. The refusal tests count rows afterwards where
// a refused command could have changed them.
void add_alias(Harness& h, const std::string& pseudonym, const std::string& category, const std::string& real,
               const std::string& used) {
  h.exec("INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, related_keys, source, "
         "first_seen_at, last_used_at) VALUES ('" + pseudonym + "', '" + real + "', 'h" + pseudonym + "', '" + category +
         "', '[]', 'regex', '2024-01-01 00:00:00+00:00', '" + used + "')");
}

TEST(MappingList, PagesWithoutRealValues) {
  Harness h;
  add_alias(h, "email_1", "email", "ivan@example.com", "2024-01-02 00:00:00.5+00:00");
  add_alias(h, "host_1", "host", "srv-1c", "2024-01-03 00:00:00+00:00");
  // A null payload is a valid request: no category filter and the default page.
  const Value list = reply_of(h.send("qel/mapping.list", nullptr)).payload;
  EXPECT_EQ(list["total"], 2);
  ASSERT_EQ(list["items"].size(), 2u);
  // host_1 was inserted second but used last, on 3 January against 2 January, so it comes first:
  // the order is by last use, newest first. The whole object is compared, so one additional member
  // in the reply would fail here.
  EXPECT_EQ(list["items"][0], (Value{{"pseudonym", "host_1"}, {"category", "host"},
                                     {"first_seen_at", "2024-01-01T00:00:00Z"}, {"last_used_at", "2024-01-03T00:00:00Z"}}));
  // Stored half seconds come back as three digits, .5 as .500, while whole seconds above carry no
  // fraction.
  EXPECT_EQ(list["items"][1]["last_used_at"], "2024-01-02T00:00:00.500Z");
  // The search covers the text of the whole reply, so a real value under any key would be found.
  EXPECT_EQ(list.dump().find("ivan@example.com"), std::string::npos);

  // A limit of 0 still returns the matching row, so zero does not ask for an empty page here. The
  // total counts the filtered rows, 1 of the 2.
  const Value only_email = reply_of(h.send("qel/mapping.list", {{"category", "email"}, {"limit", 0}})).payload;
  EXPECT_EQ(only_email["total"], 1);
  EXPECT_EQ(only_email["items"].size(), 1u);
  // An offset past the last row gives an empty array, not an error.
  EXPECT_EQ(reply_of(h.send("qel/mapping.list", {{"offset", 9}})).payload["items"], Value::array());
}

TEST(MappingList, Refusals) {
  Harness h;
  // Numbers are not converted: 1.5 and the string "10" are both refused. Category names are
  // matched with case, so "Email" fails where "email" worked above.
  for (const auto& [payload, detail] : std::vector<std::pair<Value, std::string>>{
           {Value{{"limit", -1}}, "payload.limit must be >= 0"},
           {Value{{"offset", 1.5}}, "payload.offset must be an integer"},
           {Value{{"limit", "10"}}, "payload.limit must be an integer"},
           {Value{{"category", 3}}, "payload.category must be a string"},
           {Value{{"category", "Email"}}, "validation error: unknown pseudonym category: Email"}}) {
    EXPECT_EQ(error_of(h.send("qel/mapping.list", payload)).detail(), detail) << payload.dump();
  }
}

TEST(MappingReset, NeedsAnExplicitTrueAndLeavesAnAuditRow) {
  Harness h;
  add_alias(h, "host_1", "host", "srv-1c", "2024-01-03 00:00:00+00:00");
  // Only the boolean true confirms. The string "true", the number 1 and a missing payload get the
  // same refusal as a plain false.
  for (const Value& payload : {Value(nullptr), Value{{"confirm", "true"}}, Value{{"confirm", 1}}, Value{{"confirm", false}}}) {
    EXPECT_EQ(error_of(h.send("qel/mapping.reset", payload)).detail(), "payload.confirm must be true");
  }
  // The alias must outlive the four refusals, otherwise the reset below would have nothing to
  // delete and would not report 1.
  EXPECT_THAT(h.column("SELECT count(*) FROM mapping_aliases"), ElementsAre("1"));
  EXPECT_EQ(reply_of(h.send("qel/mapping.reset", {{"confirm", true}})).payload, (Value{{"deleted", 1}}));
  EXPECT_THAT(h.column("SELECT count(*) FROM mapping_aliases"), ElementsAre("0"));
  // The hashes are taken over the compact JSON text of the arguments and of the result, without
  // spaces, so a change in how either is serialized changes them. ElementsAre with one string also
  // proves that the four refused calls left no audit row.
  EXPECT_THAT(h.column("SELECT mcp_server || ' ' || tool_name || ' ' || args_hash || ' ' || result_hash FROM audit_events"),
              ElementsAre("anonymizer mapping.reset " + qel_base::sha256::hex_digest(std::string_view(R"({"confirm":true})")) +
                          " " + qel_base::sha256::hex_digest(std::string_view(R"({"deleted":1})"))));
}

TEST(MappingEvents, NewestFirstWithinTheLimit) {
  Harness h;
  // The clock stands still between the pushes, so m0, m1 and m2 share one timestamp and only the
  // push order can tell which is newest. With a limit of 2 the first answer is m2.
  for (int i = 0; i < 3; ++i) {
    h.ring->push({.timestamp = h.clock->now(), .trace_id = {}, .masked_text = "m" + std::to_string(i), .pseudonyms_used = {"host_1"}});
  }
  const Value events = reply_of(h.send("qel/mapping.events_recent", {{"limit", 2}})).payload["events"];
  ASSERT_EQ(events.size(), 2u);
  // An empty trace id is written out as the zero UUID and an absent session as null, so both
  // members are present in the reply.
  EXPECT_EQ(events[0], (Value{{"timestamp", "2024-01-01T00:00:00Z"}, {"direction", "outbound"},
                              {"envelope_type", "tool_result_remote"}, {"session_id", nullptr},
                              {"trace_id", "00000000-0000-0000-0000-000000000000"}, {"masked_text", "m2"},
                              {"pseudonyms_used", {"host_1"}}, {"pseudonyms_omitted", 0}}));
  // Here a limit of 0 does mean no events, unlike in mapping.list, where it still returned rows.
  EXPECT_EQ(reply_of(h.send("qel/mapping.events_recent", {{"limit", 0}})).payload["events"], Value::array());
}

TEST(Advisory, RecordThenLatest) {
  Harness h;
  const Value recorded = reply_of(h.send("qel/advisory.record", {{"capability", "rac"}, {"decision", "proposed"}})).payload;
  // The request gave no context; it is answered as an empty object, not as null.
  EXPECT_EQ(recorded["context"], Value::object());
  EXPECT_EQ(recorded["created_at"], "2024-01-01T00:00:00Z");
  // The advance gives the second record a later time, 250 ms after the first, which shows up as
  // .250Z below and makes "installed" the latest decision.
  h.clock->advance(std::chrono::milliseconds(250));
  reply_of(h.send("qel/advisory.record", {{"capability", "rac"}, {"decision", "installed"}, {"context", {{"why", "x"}}}}));
  const Value latest = reply_of(h.send("qel/advisory.latest", {{"capability", "rac"}})).payload["record"];
  EXPECT_EQ(latest["decision"], "installed");
  EXPECT_EQ(latest["created_at"], "2024-01-01T00:00:00.250Z");
  // A capability without records is an ordinary answer with a null record, not an error.
  EXPECT_EQ(reply_of(h.send("qel/advisory.latest", {{"capability", "ras"}})).payload, (Value{{"record", nullptr}}));
}

TEST(Advisory, CapabilityRules) {
  Harness h;
  // The letter takes two bytes in UTF-8, so 64 of them make 128 bytes. Their acceptance shows that
  // the limit of 64 counts characters; one more letter is refused below.
  std::string cyrillic64;
  for (int i = 0; i < 64; ++i) cyrillic64 += "ж";
  EXPECT_EQ(reply_of(h.send("qel/advisory.record", {{"capability", cyrillic64}, {"decision", "declined"}})).type,
            "qel/advisory.record.result");
  // A capability of spaces counts as empty, and decision names are matched with case.
  for (const auto& [payload, detail] : std::vector<std::pair<Value, std::string>>{
           {Value{{"capability", cyrillic64 + "ж"}, {"decision", "declined"}}, "capability превышает 64 символов"},
           {Value{{"capability", "   "}, {"decision", "declined"}}, "capability не должна быть пустой"},
           {Value{{"capability", "rac"}, {"decision", "Declined"}},
            "payload: unknown variant, expected one of `proposed`, `declined`, `installed`"},
           {Value{{"decision", "declined"}}, "payload: missing field `capability`"}}) {
    EXPECT_EQ(error_of(h.send("qel/advisory.record", payload)).detail(), detail) << payload.dump();
  }
}

// A request that is accepted as it stands, with padded texts and an additional member inside
// period. The refusal cases start from it and change one key each.
Value summary_payload() {
  return Value{{"infobase", "  buh  "}, {"period_days", 7}, {"period", {{"from", 0}, {"to", 1}, {"extra", true}}},
               {"summary", " Всё хорошо "}, {"paragraphs", {" Первый ", "Второй"}}, {"hardware_verdict", nullptr}};
}

TEST(ReportSummary, SaveTrimsAndGetFindsIt) {
  Harness h;
  const Value saved = reply_of(h.send("qel/report_summary.save", summary_payload())).payload["summary"];
  // Padding is gone from the texts and from each paragraph, the unknown member of period is
  // dropped, and the absent skill_version is answered as null.
  EXPECT_EQ(saved, (Value{{"infobase", "buh"}, {"period_days", 7}, {"period", {{"from", 0}, {"to", 1}}},
                          {"summary", "Всё хорошо"}, {"paragraphs", {"Первый", "Второй"}}, {"hardware_verdict", nullptr},
                          {"skill_version", nullptr}, {"created_at", "2024-01-01T00:00:00Z"}}));
  // The name is trimmed on lookup too, tab included, so it meets the stored "buh". The period
  // length is part of the key: the same infobase with 30 days finds nothing.
  EXPECT_EQ(reply_of(h.send("qel/report_summary.get", {{"infobase", "\tbuh "}, {"period_days", 7}})).payload["summary"], saved);
  EXPECT_EQ(reply_of(h.send("qel/report_summary.get", {{"infobase", "buh"}, {"period_days", 30}})).payload,
            (Value{{"summary", nullptr}}));
}

TEST(ReportSummary, Refusals) {
  Harness h;
  // Works on a fresh copy, so cases do not affect each other. Assigning by key replaces a member
  // or adds one, as for skill_version and unexpected.
  const auto with = [](std::string key, Value value) {
    Value payload = summary_payload();
    payload[key] = std::move(value);
    return payload;
  };
  // Several values sit one step outside the range: 0 and 731 days around 1 to 730, 201 characters
  // for 200, 11 paragraphs for 10. Equal from and to are refused, so the period cannot be empty.
  // An unknown member at the top level is an error, though one inside period is dropped.
  for (const auto& [payload, detail] : std::vector<std::pair<Value, std::string>>{
           {with("period_days", 731), "period_days — целое от 1 до 730"},
           {with("period_days", 0), "period_days — целое от 1 до 730"},
           {with("infobase", std::string(201, 'b')), "infobase — непустая строка до 200 знаков"},
           {with("period", {{"from", 10}, {"to", 10}}), "period — from не раньше 1970 года, to позже from"},
           {with("summary", " "), "summary — непустой текст до 1000 знаков"},
           {with("paragraphs", Value(std::vector<std::string>(11, "p"))), "paragraphs — от 1 до 10 абзацев"},
           {with("paragraphs", {"p", "  "}), "абзац — непустой текст до 4000 знаков"},
           {with("skill_version", ""), "skill_version — непустой текст до 64 знаков"},
           {with("unexpected", 1), "unknown field `unexpected`, expected one of `infobase`, `period_days`, `period`, "
                                   "`summary`, `paragraphs`, `hardware_verdict`, `skill_version`"}}) {
    EXPECT_EQ(error_of(h.send("qel/report_summary.save", payload)).detail(), detail) << payload.dump();
  }
  // Each refusal must come before the write, so the table is still empty after all the cases.
  EXPECT_THAT(h.column("SELECT count(*) FROM report_summaries"), ElementsAre("0"));
}

}  // namespace
}  // namespace qel_executor::testing
