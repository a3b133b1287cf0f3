/*
 * Checks that a report document gives the same JSON content in both of its forms: text written
 * directly, with members in a fixed order, and a value tree whose names are sorted. One small
 * document feeds both, with one block filled in and one left at its defaults, so set and empty
 * members are both covered. The text is compared in full, then parsed back and compared with the
 * tree. The last test calls the writers for single members, which need an object that the caller
 * has already opened.
 */
#include <gtest/gtest.h>

#include <limits>

#include "qel_base/json.hpp"
#include "qel_exec_reports/reports/document_json.hpp"

namespace qel_exec_reports::reports {
namespace {

using qel_base::json::Value;

// The expected text below spells out every value set here, so a change to this document must be
// made there too.
ReportDocument small_document() {
  ReportDocument doc;
  doc.infobase = "all";
  doc.infobases = {{"b1", "Бух"}};
  doc.server = "srv";
  doc.period = {100, 200};
  // Mixes set and empty optionals, since an empty one must appear as null instead of being left
  // out. 7u is unsigned on purpose: the value form is later checked for keeping that kind.
  doc.compare = ReportCompare{{0, 100}, std::nullopt, 7u, std::nullopt};
  // A negative offset, five hours behind UTC, shows that the sign survives.
  doc.day_utc_offset_s = -18000;
  ReportBlock block;
  block.id = BlockId::Resources;
  block.title = "Ресурсы";
  block.scope = BlockScope::Server;
  block.state = BlockState::Ready;
  block.history = {3, 7};
  // JSON has no NaN, so this value must come out as null while the rest of the headline is still
  // written.
  block.headline = BlockHeadline{"Текст", std::numeric_limits<double>::quiet_NaN(), "%",
                                 ReportChange{ChangeVerdict::Worse, ChangeAmount{0.25, AmountUnit::Percent}, "хуже"}};
  block.series_refs = {"qel-metrics:17:100:86500:3600"};
  block.sources = {EnableSource::Collector};
  block.coverage_gaps = {{100, 150}};
  block.recorded_from = 120;
  ReportTable table{"Таблица", {{"c", "Колонка", ""}}, {}, true};
  // The three rows carry the three chart kinds, each told apart in the output by its `kind`
  // member. They also cover a cell with and without a number, a present and an absent series
  // reference, and a row with no cells.
  table.rows.push_back({{{"1,5", 1.5}}, std::nullopt, RowChart{SplitChart{70, 5, 25}}});
  table.rows.push_back({{{"—", std::nullopt}}, "qel-metrics:1:2:3:4", RowChart{DaysChart{{{"2026-01-01", std::nullopt}}}}});
  table.rows.push_back({{}, std::nullopt, RowChart{SpreadChart{}}});
  block.details = {table};
  // Only id and title are set. The output therefore shows the defaults: infobase scope, collecting
  // state, zero history, empty lists, and null for coverage gaps and recorded time.
  ReportBlock fresh;
  fresh.id = BlockId::Capacity;
  fresh.title = "Запас";
  doc.blocks = {block, fresh};
  // Must follow the assignment of the blocks, as it counts their states: one ready and one
  // collecting, two in total.
  doc.readiness = count_readiness(doc.blocks);
  doc.passport = Passport{"Паспорт", {{"ОС", "Linux"}}, {{"w", "нет", EnableSource::Dbms}}};
  doc.infobases_view = InfobasesView{ReportTable{"Базы", {}, {}, false}, std::nullopt};
  return doc;
}

TEST(DocumentJson, TextFormKeepsDeclaredOrderAndEveryMember) {
  // Comparing the complete string catches a missing, added or moved member, which a comparison
  // after parsing could not do for order.
  const std::string text = document::write(small_document());
  EXPECT_EQ(text,
            "{\"day_utc_offset_s\":-18000,"
            "\"header\":{\"server\":\"srv\",\"infobase\":\"all\",\"infobases\":[{\"id\":\"b1\",\"name\":\"Бух\"}],"
            "\"period\":{\"from\":100,\"to\":200},"
            "\"compare\":{\"period\":{\"from\":0,\"to\":100},\"active_users\":null,\"compare_active_users\":7,\"users_note\":null}},"
            "\"readiness\":{\"total\":2,\"ready\":1,\"collecting\":1,\"needs_enable\":0,\"unavailable\":0},"
            "\"passport\":{\"summary\":\"Паспорт\",\"facts\":[{\"label\":\"ОС\",\"text\":\"Linux\"}],"
            "\"warnings\":[{\"id\":\"w\",\"text\":\"нет\",\"source\":\"dbms\"}]},"
            "\"infobases_view\":{\"summary\":{\"title\":\"Базы\",\"columns\":[],\"rows\":[],\"rows_by_harm\":false},\"share_by_hour\":null},"
            "\"blocks\":[{\"id\":\"resources\",\"title\":\"Ресурсы\",\"scope\":\"server\",\"state\":\"ready\",\"enable_source\":null,"
            "\"history\":{\"days\":3,\"need_days\":7},"
            "\"headline\":{\"text\":\"Текст\",\"value\":null,\"unit\":\"%\",\"change\":{\"verdict\":\"worse\","
            "\"amount\":{\"value\":0.25,\"unit\":\"percent\"},\"text\":\"хуже\"}},"
            "\"series_refs\":[\"qel-metrics:17:100:86500:3600\"],\"spark_refs\":[],"
            "\"details\":[{\"title\":\"Таблица\",\"columns\":[{\"id\":\"c\",\"title\":\"Колонка\",\"unit\":\"\"}],\"rows\":["
            "{\"cells\":[{\"text\":\"1,5\",\"value\":1.5}],\"series_ref\":null,\"chart\":{\"kind\":\"split\",\"sql_pct\":70,\"lock_pct\":5,\"code_pct\":25}},"
            "{\"cells\":[{\"text\":\"—\",\"value\":null}],\"series_ref\":\"qel-metrics:1:2:3:4\",\"chart\":{\"kind\":\"days\",\"days\":[{\"date\":\"2026-01-01\",\"median_us\":null}]}},"
            "{\"cells\":[],\"series_ref\":null,\"chart\":{\"kind\":\"spread\",\"bins\":[]}}"
            "],\"rows_by_harm\":true}],"
            "\"sources\":[\"collector\"],\"coverage_gaps\":[[100,150]],\"recorded_from\":120},"
            "{\"id\":\"capacity\",\"title\":\"Запас\",\"scope\":\"infobase\",\"state\":\"collecting\",\"enable_source\":null,"
            "\"history\":{\"days\":0,\"need_days\":0},\"headline\":null,\"series_refs\":[],\"spark_refs\":[],\"details\":[],"
            "\"sources\":[],\"coverage_gaps\":null,\"recorded_from\":null}]}");
}

TEST(DocumentJson, ValueFormHoldsTheSameValuesSortedByName) {
  const auto doc = small_document();
  const auto parsed = qel_base::json::parse(document::write(doc));
  ASSERT_TRUE(parsed);
  const Value value = document::document_value(doc);
  // Parsing the text must give a tree equal to the one built directly, so the two serializers
  // cannot drift apart for this document. The NaN headline value is null on both sides.
  EXPECT_EQ(value, *parsed);
  const std::string written = qel_base::json::write_compact(value["blocks"][1]);
  // In sorted order the block starts with coverage_gaps, although the text form starts it with id.
  // The 40 characters reach just into the third name, enough to show the order.
  EXPECT_EQ(written.substr(0, 40), "{\"coverage_gaps\":null,\"details\":[],\"enab");
  // These pin how numbers are held, beyond their value: 0.25 as floating point, 7 as unsigned and
  // 120 as an integer.
  EXPECT_TRUE(value["blocks"][0]["headline"]["change"]["amount"]["value"].is_number_float());
  EXPECT_TRUE(value["header"]["compare"]["compare_active_users"].is_number_unsigned());
  EXPECT_TRUE(value["blocks"][0]["recorded_from"].is_number_integer());
}

TEST(DocumentJson, MemberWritersAddToAnOpenObject) {
  TextWriter out;
  // The member writers add only their own name and value, so the caller opens and closes the
  // object around them. Members appear in the order of the calls, with commas placed between them.
  out.begin_object();
  document::serialize_day_utc_offset(out, 10800);
  document::serialize_period_member(out, 1, 2);
  // A missing view is still written, as null, and an empty block list as [], so a reader finds
  // both names present.
  document::serialize_infobases_view(out, std::nullopt);
  document::serialize_blocks(out, {});
  out.end_object();
  EXPECT_EQ(out.text(), "{\"day_utc_offset_s\":10800,\"period\":{\"from\":1,\"to\":2},\"infobases_view\":null,\"blocks\":[]}");

  // The value counterpart adds a `compare` member to an existing object. The expected names are
  // sorted, with active_users first, whereas the text form starts with period.
  Value object = Value::object();
  document::serialize_header_compare_value(object, ReportCompare{{5, 6}, std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(qel_base::json::write_compact(object),
            "{\"compare\":{\"active_users\":null,\"compare_active_users\":null,\"period\":{\"from\":5,\"to\":6},\"users_note\":null}}");
}

}  // namespace
}  // namespace qel_exec_reports::reports
