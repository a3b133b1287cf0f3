// The report digest's answer masked by its own output schema, as the bridge
// masks it: a server name and an address that a DBMS warning and a change
// mark carry in from outside do not survive, whether or not the profile
// knows the name.
#include <gtest/gtest.h>

#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_core/anonymizer/tool_result_masker.hpp"
#include "qel_executor/reports_mcp/mod.hpp"
#include "reports_mcp/rig.hpp"

namespace qel_executor::reports_mcp::testing {
namespace {

namespace anonymizer = qel_exec_core::anonymizer;

// Builds a real digest through the rig, plants one foreign sentence in a passport warning and in a
// change mark title, and runs the result through the tool result masker together with the digest's
// output schema. The planted answer is checked against that schema first, then moved into the
// masker, and the masked JSON is searched as text. Both passes use the same data and differ only
// in what the registry was told.
constexpr std::string_view kHost = "sql-prod-07.corp.local";
constexpr std::string_view kAddress = "10.20.30.41";

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The ring, the rig and the registry are taken by reference or pointer, so they must outlive the
// coroutine; the test runs it to the end with rig.run while they are still in scope.
boost::asio::awaitable<std::expected<anonymizer::tool_result_masker::MaskedToolResult, anonymizer::AnonymizerError>> mask(
    ReportsRig& rig, anonymizer::mapping_events::MaskingEventRing& ring,
    const anonymizer::adapter_log_mask::AdapterLogMaskRegistry* known, Json value) {
  const anonymizer::tool_result_masker::MaskCallInfo call{
      .mcp_server_id = "qel-reports", .tool_name = "digest", .arguments = Json::object()};
  co_return co_await anonymizer::tool_result_masker::mask_tool_result({*rig.db, ring, *rig.clock, known}, call,
                                                                      std::move(value), tools()[0].raw["outputSchema"]);
}

#pragma GCC diagnostic pop

TEST(DigestMasking, ForeignTextsLoseTheServerAndItsAddress) {
  struct Case {
    const char* name;
    bool profile_knows_host;
  };
  for (const Case& c : {Case{"the profile names the server", true}, Case{"nothing names it", false}}) {
    SCOPED_TRACE(c.name);
    ReportsRig rig;
    // Only the host name is in the profile. The address is in neither case, so it has to be masked
    // without help from the registry.
    const Json profile{{"os_hostname", kHost}, {"infobases", Json::array({{{"id", "erp"}, {"name", "ERP"}}})}};
    rig.set_profile(profile);
    auto built = rig.digest(Json{{"infobase", "erp"}, {"period", {{"last_days", 1}}}});
    ASSERT_TRUE(built);
    Json answer = *built;
    const std::string foreign = fmt::format("вход с {} ({}) отклонён", kHost, kAddress);
    answer["passport"]["warnings"] =
        Json::array({{{"id", "mssql_error_log"}, {"text", "В журнале ошибок СУБД 3 записи. " + foreign}, {"source", "dbms"}}});
    answer["change_marks"] = Json::array({{{"kind", "dbms_settings_change"}, {"ts", kNow - 3600}, {"title", foreign}}});
    // The planted fields must fit the schema, since the masker is handed that same schema to work
    // from.
    ASSERT_EQ(schema_errors(tools()[0].raw["outputSchema"], answer), std::vector<std::string>{});

    anonymizer::adapter_log_mask::AdapterLogMaskRegistry known;
    // In the second case the registry is still passed, but empty.
    if (c.profile_knows_host) known.register_profile_values(profile);
    anonymizer::mapping_events::MaskingEventRing ring{anonymizer::mapping_events::MaskingEventRing::kDesktopCapacity};
    auto masked = rig.run(mask(rig, ring, &known, std::move(answer)));
    ASSERT_TRUE(masked);
    // The whole answer is searched, so a copy left in any other field fails too.
    const std::string text = masked->value.dump();
    EXPECT_EQ(text.find(kHost), std::string::npos) << text;
    EXPECT_EQ(text.find(kAddress), std::string::npos) << text;
    // The texts stay, with pseudonyms in place of the two values.
    EXPECT_TRUE(masked->value["passport"]["warnings"][0]["text"].get<std::string>().starts_with("В журнале ошибок СУБД 3 записи. вход с "));
    // The closing bracket right after the address must survive, so only the value itself may be
    // replaced.
    EXPECT_TRUE(masked->value["change_marks"][0]["title"].get<std::string>().ends_with(") отклонён"));
    EXPECT_EQ(masked->value["passport"]["warnings"][0]["id"], "mssql_error_log");
  }
}

}  // namespace
}  // namespace qel_executor::reports_mcp::testing
