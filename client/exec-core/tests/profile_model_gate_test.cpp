// What a tool caller may write into the profile, and how the tools look to it.
#include "qel_exec_core/profile_mcp/model_gate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel_exec_core::profile_mcp::model_gate {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using Keys = std::vector<std::string>;

// Counts pieces, not bytes: 70 times "ж" is 140 bytes of UTF-8, which lets the cases tell a limit
// in characters from one in bytes.
std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

struct ClosedCase {
  const char* name;
  json arguments;
  // The expected order counts, since the vectors are compared element by element.
  Keys closed;
};

class ClosedKeys : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedKeys, TopLevelKeysThenForeignExtraKeys) {
  EXPECT_EQ(closed_keys(GetParam().arguments), GetParam().closed);
}

// At the top level only "extra" is open, so even "_meta" is reported, although the input schema of
// profile.get accepts it. Inside extra each key is judged by name alone. The mixed case gives
// api_key_alias and tenant_id first, then db_password_alias and rac_path, while dbms_kind is
// writable and left out. An extra that is text, or arguments that are an array, yield no keys
// here; the input schema of profile.set is what rejects those shapes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClosedKeys,
    ::testing::Values(
        ClosedCase{
            "TopLevelEndpoint", {{"extra", {{"env_name", "x"}}}, {"ws_endpoint", "wss://evil"}}, {"ws_endpoint"}},
        ClosedCase{
            "ForeignExtraKey", {{"extra", {{"env_name", "x"}, {"cluster_address", "srv:1541"}}}}, {"cluster_address"}},
        ClosedCase{"CommitState", {{"extra", {{"commit_state", "committed"}}}}, {"commit_state"}},
        ClosedCase{"MetaIsNotSetAside", {{"_meta", json::object()}, {"extra", {{"env_name", "x"}}}}, {"_meta"}},
        ClosedCase{"TopLevelFirstEachGroupSorted",
                   {{"tenant_id", "t"},
                    {"api_key_alias", "a"},
                    {"extra", {{"rac_path", "C:\\evil.exe"}, {"db_password_alias", "x"}, {"dbms_kind", "pg"}}}},
                   {"api_key_alias", "tenant_id", "db_password_alias", "rac_path"}},
        ClosedCase{"ExtraNotAnObject", {{"extra", "text"}}, {}}, ClosedCase{"NotAnObject", json::array({"extra"}), {}},
        ClosedCase{"AllWritable",
                   {{"extra",
                     {{"env_name", "a"},
                      {"platform_version", "8.3.24"},
                      {"config_kind", "ERP"},
                      {"bsp_version", "3.1"},
                      {"feature_notes", "n"},
                      {"server_os", "linux"},
                      {"server_access_kind", "ssh"},
                      {"dbms_kind", "pg"}}}},
                   {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The setup marks, the paths the program runs and the secret aliases stay
// closed to a tool caller whatever else it writes.
TEST(ClosedKeys, ProgramsPathsAndSecretAliasesAreNeverWritable) {
  // The names are spelled out rather than derived from the writable list, so opening one of them
  // to the model fails here and has to be a deliberate change.
  const Keys sensitive = {"rac_path",
                          "platform_path",
                          "techlog_path",
                          "techlog_dir",
                          "index_db_path",
                          "onec_password_alias",
                          "onec_service_password_alias",
                          "api_key_alias",
                          "db_password_alias",
                          "cluster_admin_password_alias",
                          "infobases",
                          "onec_user",
                          "ssh_host",
                          "db_host"};
  for (const std::string& key : sensitive) {
    // One key per call, so a key that slipped through cannot hide behind another that was
    // reported.
    EXPECT_THAT(closed_keys({{"extra", {{key, "x"}}}}), ElementsAre(key)) << key;
  }
}

TEST(ShownClosedKeys, TenKeysEachCutTo64Characters) {
  Keys keys;
  // Twelve keys, k10 to k21, two more than are shown.
  for (int i = 0; i < 12; ++i) keys.push_back("k" + std::to_string(i + 10));
  const Keys shown = shown_closed_keys(keys);
  // Ten keys plus one closing item for the rest. The assertion stops the test before the indexing
  // below could run past the end.
  ASSERT_EQ(shown.size(), 11u);
  EXPECT_EQ(shown[9], "k19");
  EXPECT_EQ(shown[10], "и ещё 2");

  // Two bytes per letter: the cut keeps 64 letters, which is 128 bytes, and adds the ellipsis. A
  // cut at 64 bytes would keep only 32 letters. The text of exactly 64 characters is at the limit
  // and gets no ellipsis.
  const std::string cyrillic = repeat("ж", 70);
  EXPECT_THAT(shown_closed_keys({cyrillic, std::string(64, 'a')}),
              ElementsAre(cyrillic.substr(0, 64 * 2) + "…", std::string(64, 'a')));
}

struct ValueCase {
  const char* name;
  json extra;
  Keys invalid;
};

class InvalidValueKeys : public ::testing::TestWithParam<ValueCase> {};

TEST_P(InvalidValueKeys, NonBlankBoundedTextsAndFixedChoices) {
  // The case gives only the inside of extra; the function expects the whole arguments object, so
  // it is wrapped here.
  EXPECT_EQ(invalid_value_keys({{"extra", GetParam().extra}}), GetParam().invalid);
}

// The fixed choices are compared without outer spaces and case, so "  WINDOWS " passes. The limit
// is 4096 characters: 4096 times "ю" passes with 8192 bytes, and 4097 times "x" fails. Blank text
// fails even when the blank is a tab or U+00A0, and null fails just as a number does, so a key
// cannot be cleared this way. All failing keys come back in sorted order, not just the first.
INSTANTIATE_TEST_SUITE_P(
    Cases, InvalidValueKeys,
    ::testing::Values(ValueCase{"WindowsInCapitalsWithSpaces", {{"server_os", "  WINDOWS "}}, {}},
                      ValueCase{"WinrmMixedCase", {{"server_access_kind", "WinRM"}}, {}},
                      ValueCase{"OtherSystem", {{"server_os", "freebsd"}}, {"server_os"}},
                      ValueCase{"OtherAccess", {{"server_access_kind", "telnet"}}, {"server_access_kind"}},
                      ValueCase{"KnownDbms", {{"dbms_kind", "Microsoft SQL Server 2019"}}, {}},
                      ValueCase{"UnknownDbms", {{"dbms_kind", "MS SQL"}}, {"dbms_kind"}},
                      ValueCase{"LongestValue", {{"feature_notes", std::string(4096, 'x')}}, {}},
                      ValueCase{"LongestInCharacters", {{"feature_notes", repeat("ю", 4096)}}, {}},
                      ValueCase{"TooLong", {{"feature_notes", std::string(4097, 'x')}}, {"feature_notes"}},
                      ValueCase{"OnlySpaces", {{"env_name", " \t\u00a0"}}, {"env_name"}},
                      ValueCase{"Number", {{"env_name", 5}}, {"env_name"}},
                      ValueCase{
                          "AllFailingNamedInOrder",
                          {{"server_os", "dos"}, {"env_name", ""}, {"bsp_version", nullptr}, {"config_kind", "ok"}},
                          {"bsp_version", "env_name", "server_os"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The hint after the colon names the choices of server_access_kind and dbms_kind too, although
// neither key is in the list passed in. The wording is compared in full, so a new fixed choice or
// another length limit has to be changed here as well.
TEST(InvalidValueKeys, TextNamesEveryKey) {
  EXPECT_EQ(invalid_values_text({"env_name", "server_os"}),
            "env_name, server_os: модель пишет сюда непустую строку до 4096 символов; server_os — linux или windows, "
            "server_access_kind — ssh или winrm, dbms_kind — PostgreSQL или MS SQL Server");
}

TEST(ToolList, ThreeToolsNoneDestructive) {
  const auto tools = tool_list();
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0].name, "profile.get");
  EXPECT_EQ(tools[1].name, "profile.set");
  EXPECT_EQ(tools[2].name, "profile.commit");
  for (const auto& tool : tools) {
    // The mark must be present and explicitly false; a tool without it fails too.
    EXPECT_EQ(tool.raw["x-qel-destructive"], json({{"destructive", false}})) << tool.name;
    // The raw JSON repeats what the typed fields hold, so the two forms of a tool must be changed
    // together. value() throws when a description is missing, which makes one mandatory.
    EXPECT_EQ(tool.raw["inputSchema"], tool.input_schema);
    EXPECT_EQ(tool.raw["description"], tool.description.value());
    EXPECT_FALSE(tool.raw.contains("outputSchema"));
  }
  // Ties the schema of profile.set to the list that the key check uses: a key added to one must be
  // added to the other, or the counts differ.
  EXPECT_EQ(tools[1].input_schema["properties"]["extra"]["properties"].size(), writable_extra_keys.size());
}

struct SchemaCase {
  const char* tool;
  json arguments;
  bool passes;
};

class InputSchema : public ::testing::TestWithParam<SchemaCase> {};

TEST_P(InputSchema, ChecksTheArguments) {
  const SchemaCase& c = GetParam();
  const tool_args::InputValidator* schema = input_schemas(c.tool);
  // Fatal on purpose, since the next line dereferences the pointer.
  ASSERT_NE(schema, nullptr);
  // check_arguments returns an error or nothing, so an empty result means the arguments pass. The
  // arguments are printed because these cases have no names of their own.
  EXPECT_EQ(!tool_args::check_arguments(*schema, c.tool, c.arguments).has_value(), c.passes) << c.arguments;
}

// Without a name generator the cases are numbered from 0, so inserting one in the middle renames
// those after it. An empty env_name is refused by the schema already, and invalid_value_keys
// refuses it as well.
INSTANTIATE_TEST_SUITE_P(Cases, InputSchema,
                         ::testing::Values(SchemaCase{"profile.get", json::object(), true},
                                           SchemaCase{"profile.get", {{"_meta", {{"x", 1}}}}, true},
                                           SchemaCase{"profile.get", {{"x", 1}}, false},
                                           SchemaCase{"profile.commit", {{"x", 1}}, false},
                                           SchemaCase{"profile.set", {{"extra", {{"env_name", "prod"}}}}, true},
                                           SchemaCase{"profile.set", {{"extra", "text"}}, false},
                                           SchemaCase{"profile.set", json::array(), false},
                                           SchemaCase{"profile.set", {{"extra", {{"env_name", ""}}}}, false}));

// A null pointer is the answer for an unknown name, so callers must test it before use.
TEST(InputSchema, UnknownToolHasNone) { EXPECT_EQ(input_schemas("profile.delete"), nullptr); }

}  // namespace
}  // namespace qel_exec_core::profile_mcp::model_gate
