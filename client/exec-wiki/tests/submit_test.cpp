// wiki.submit_contribution through the 1d-evid server against a scripted
// contributions service: the gate first, the arguments, and what is sent.
#include <gtest/gtest.h>

#include <qel_exec_proto/testing/run_to_end.hpp>

#include "qel_exec_core/anonymizer/contour_reverse.hpp"
#include "qel_exec_wiki/wiki_mcp/submit.hpp"
#include "sync_rig.hpp"

namespace qel_exec_wiki::testing {
namespace {

using qel_exec_core::mcp_host::McpError;
using qel_fakes::ScriptedAnswer;

class SubmitTool : public SyncRig {
 protected:
  // Runs the call to its end on io_, so the answer and the requests the service received can be
  // checked as soon as it returns.
  std::expected<Json, McpError> call(Json arguments) {
    return qel_exec_proto::testing::run_to_end(io_, server_.call_tool("wiki.submit_contribution", std::move(arguments)));
  }
  static Json data_of(const std::expected<Json, McpError>& answer) {
    EXPECT_FALSE(answer.has_value());
    // A call that succeeded, or an error without data, yields a null Json, so the caller's
    // comparison fails as a normal check and no missing error is read.
    const auto* rpc = answer ? nullptr : answer.error().json_rpc_error();
    return rpc && rpc->data ? *rpc->data : Json();
  }

  wiki_mcp::WikiMcp server_{wiki_mcp::WikiMcpDeps{
      shared_, clock_, random_,
      wiki_mcp::contribution_submitter({state_, {shared_, events_, clock_, random_}, pool_.get_executor()})}};
};

TEST_F(SubmitTool, TheGateComesBeforeTheArguments) {
  // An array is no valid set of arguments either, so getting the gate's code back shows that the
  // gate was asked first.
  EXPECT_EQ(data_of(call(Json::array()))["qel_code"], "QEL_E_INTERNAL");
  EXPECT_EQ(sent(), 0u);
}

TEST_F(SubmitTool, PageAndVersionGoTogetherAsAPositiveInteger) {
  open_gate();
  // Either half alone is refused, as are zero, a negative number, a fraction, a number in quotes
  // and an empty or null id. 2.0 is refused too: its value is whole, but its JSON type is not
  // integer.
  for (const Json& args : {Json{{"page_version", 3}}, Json{{"page_id", "p1"}}, Json{{"page_id", "p1"}, {"page_version", 0}},
                           Json{{"page_id", "p1"}, {"page_version", -1}}, Json{{"page_id", "p1"}, {"page_version", 2.5}},
                           Json{{"page_id", "p1"}, {"page_version", 2.0}}, Json{{"page_id", "p1"}, {"page_version", "3"}},
                           Json{{"page_id", ""}, {"page_version", 1}}, Json{{"page_id", nullptr}}}) {
    Json arguments = args;
    // With a valid text in place, the refusal can come only from the page fields.
    arguments["content_anonymized"] = "текст";
    EXPECT_EQ(data_of(call(arguments))["human_message"],
              "Невалидные аргументы: page_id и положительный page_version нужны вместе")
        << args.dump();
  }
  // U+2003 is a space outside ASCII, so the test for blank text must know Unicode spaces.
  EXPECT_EQ(data_of(call(Json{{"content_anonymized", " \n\u2003"}}))["human_message"],
            "Невалидные аргументы: 'content_anonymized' не может быть пустой строкой");
  EXPECT_EQ(sent(), 0u);
}

// The assistant's text is masked like an uploaded page; the page is named
// only by its hidden reference, which the caller cannot forge.
TEST_F(SubmitTool, TheTextIsMaskedAndThePageHidden) {
  exec("INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, first_seen_at, "
       "last_used_at) VALUES ('host_0000abcd', 'srv-1c-prod.corp.local', 'h', 'host', 'profile', 'a', 'a')");
  release_lock();
  // The answer has to be queued before the call, since the call runs to its end in one go.
  sink_.queue_answers({ScriptedAnswer{.status = 201, .body = accepted_answer()}});
  open_gate();
  // The host is written in another case than in the mapping, and the metadata brings its own
  // client_page_ref, which must lose to the one the tool sets.
  const auto answer = call(Json{{"content_anonymized", "  Сервер SRV-1C-PROD.corp.local, ключ " + std::string(kAccessKey) + " "},
                                {"page_id", "p1"},
                                {"page_version", 3},
                                {"related_skill_id", ""},
                                {"content_metadata", {{"client_page_ref", "forged"}, {"note", "srv-1c-prod.corp.local"}}}});
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_EQ((*answer)["status"], "accepted");
  EXPECT_TRUE((*answer)["auto_check_results"].is_null());
  ASSERT_EQ(sent(), 1u);
  const std::string body = sink_.requests().at(0).body;
  const auto sent_body = qel_base::json::parse(body).value();
  // The empty skill id was given as a text but is sent as null.
  EXPECT_TRUE(sent_body["related_skill_id"].is_null());
  const std::string content = sent_body["content_anonymized"].get<std::string>();
  // The blanks around the text go out as they came; masking must not trim them.
  EXPECT_TRUE(content.starts_with("  ") && content.ends_with(" ")) << content;
  EXPECT_NE(content.find("[секрет]"), std::string::npos) << content;
  const Json& metadata = sent_body["content_metadata"];
  EXPECT_EQ(metadata["client_page_ref"].get<std::string>().size(), 64u);
  EXPECT_EQ(metadata["client_page_version"], 3);
  EXPECT_EQ(metadata["note"], "сервер") << "the known host, staged by the structural pass";
  // Searches the raw request and not single fields, so a value left anywhere in it is caught. The
  // quotes around p1 limit that search to a whole JSON string.
  for (const std::string& leaked : std::vector<std::string>{"srv-1c-prod", "SRV-1C-PROD", std::string(kAccessKey), "forged", "\"p1\""}) {
    EXPECT_EQ(body.find(leaked), std::string::npos) << leaked;
  }
}

// The service's own text is generalised whole: the value the bridge
// restored into it and the same value written in clear, in another case,
// both go as the label of its kind; a word no table knows goes as written.
TEST_F(SubmitTool, TheServicesOwnTextGoesGeneralisedWhole) {
  exec("INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, first_seen_at, "
       "last_used_at) VALUES ('host_0000abcd', 'srv-1c-prod.corp.local', 'h', 'host', 'profile', 'a', 'a')");
  release_lock();
  sink_.queue_answers({ScriptedAnswer{.status = 201, .body = accepted_answer()}});
  open_gate();
  namespace reverse = qel_exec_core::anonymizer::contour_reverse;
  const std::string lead = "Сервер ";
  const std::string restored = "srv-1c-prod.corp.local";
  // Offsets are in bytes: "Сервер " takes 13 and the host 22, so the span runs from 13 to 35. The
  // key is the JSON pointer of the argument it belongs to.
  const reverse::RestoredSpans spans{{"/content_anonymized", {{lead.size(), lead.size() + restored.size(), "host_0000abcd"}}}};
  const Json arguments{{"content_anonymized", lead + restored + ", гость SRV-1C-PROD.corp.local"}};
  // The spans travel in the call's meta, beside the arguments and not among them.
  const Json meta{{std::string(reverse::kRestoredSpans), reverse::restored_spans_json(spans)}};
  const auto answer = qel_exec_proto::testing::run_to_end(
      io_, server_.call_tool_with_meta("wiki.submit_contribution", arguments, meta));
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  ASSERT_EQ(sent(), 1u);
  const auto sent_body = qel_base::json::parse(sink_.requests().at(0).body).value();
  // The first word was typed as such and keeps its capital; the two that follow a space are labels
  // that replaced the host, restored and typed alike.
  EXPECT_EQ(sent_body["content_anonymized"], "Сервер сервер, гость сервер");
}

}  // namespace
}  // namespace qel_exec_wiki::testing
