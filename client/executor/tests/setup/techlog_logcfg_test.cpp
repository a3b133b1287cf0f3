// The directory a user types reaches logcfg.xml intact: a real answer of the
// technological-log server goes through the apply and undo hooks and the
// XML they carry is parsed back.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "e2e_child.hpp"
#include "qel_executor/setup/techlog.hpp"

namespace qel_executor::setup::techlog {
namespace {

// Ends the request with a newline, because suggest joins two of these strings into one input for
// the server.
std::string line(int id, const std::string& method, const Value& params) {
  return qel_base::json::write_compact(Value{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}) +
         "\n";
}

// The server's answer to `suggest_logcfg` with these arguments.
Value suggest(const Value& arguments) {
  // The configured directory "/t" differs from every log_location used below, so a location taken
  // from the configuration instead of the arguments would fail the test.
  const Value init{{"protocolVersion", "2024-11-05"},
                   {"_meta", {{"qel_config", {{"mcp_id", "1c-techlog"}, {"version", "0.1"}, {"techlog_dir", "/t"}}}}}};
  // The initialize request goes first and the tool call second, so the answer to the call is the
  // reply at index 1.
  const auto run = qel_techlog_server::testing::run_server(
      line(1, "initialize", init) +
      line(2, "tools/call", Value{{"name", "suggest_logcfg"}, {"arguments", arguments}}));
  const auto replies = run.replies();
  // EXPECT is used because gtest's ASSERT macros need a function returning void; run.err is
  // printed to explain a short reply list.
  EXPECT_EQ(replies.size(), 2U) << run.err;
  return replies.at(1).at("result").at("structuredContent");
}

// The `location` attribute of the one <log> element.
std::string logged_location(const std::string& xml) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
  // local-name() ignores a namespace prefix, and // finds the element at any depth.
  const auto logs = doc.select_nodes("//*[local-name()='log']");
  EXPECT_EQ(logs.size(), 1U) << xml;
  // pugixml has already decoded entities here, so O&apos;Brien reads back as O'Brien and can be
  // compared with the typed text.
  return logs.first().node().attribute("location").value();
}

TEST(TechlogLogcfg, TypedDirectoryIsWrittenAndUndoneExactly) {
  const Value windows{{"server_os", "Windows"}};
  const Value paths{{"platform_path", R"(C:\Program Files\1cv8\8.3.24.1467\bin\ragent.exe)"}};
  // Cyrillic letters, spaces and backslashes must survive as they are, while the apostrophe has to
  // be escaped in the XML.
  const std::string typed = R"(D:\Журнал 1С\O'Brien logs)";
  const std::string previous_dir = R"(E:\старый журнал)";

  // The earlier file is generated for another directory, because techlog_undo_args refuses
  // previous content equal to what the step wrote.
  StepContext earlier{nullptr, "", Value{{"techlog_dir", previous_dir}}, windows, Value{{"find_1c_paths", paths}}};
  const Value previous_xml = suggest(*suggest_logcfg_args(earlier)).at("logcfg_xml");

  // The added spaces must be trimmed at the ends only; the space inside the path stays.
  StepContext ctx{nullptr, "", Value{{"techlog_dir", "  " + typed + " "}}, windows, Value{{"find_1c_paths", paths}}};
  const auto arguments = suggest_logcfg_args(ctx);
  ASSERT_TRUE(arguments.has_value()) << arguments.error();
  EXPECT_EQ(arguments->at("log_location"), typed);
  // techlog_apply_args and techlog_undo_args read the generated XML from this key, so it must be
  // filled before either is called.
  ctx.prep_answers["suggest_logcfg"] = suggest(*arguments);

  const auto apply = techlog_apply_args(ctx);
  ASSERT_TRUE(apply.has_value()) << apply.error();
  EXPECT_EQ(apply->at("conf_dir"), R"(C:\Program Files\1cv8\8.3.24.1467\bin\conf)");
  const std::string content = apply->at("content");
  // Looks at the raw text, since the parsed value alone would not show that the apostrophe was
  // escaped.
  EXPECT_NE(content.find("O&apos;Brien"), std::string::npos);
  EXPECT_EQ(logged_location(content), typed);

  const auto undo = techlog_undo_args(ctx, Value{{"previous_content", previous_xml}, {"written_sha256", "00ff"}});
  ASSERT_TRUE(undo.has_value()) << undo.error();
  EXPECT_EQ(undo->at("conf_dir"), apply->at("conf_dir"));
  EXPECT_EQ(logged_location(undo->at("previous_content")), previous_dir);
  EXPECT_EQ(techlog_profile_patch(ctx)->at("techlog_path"), typed);
}

}  // namespace
}  // namespace qel_executor::setup::techlog
