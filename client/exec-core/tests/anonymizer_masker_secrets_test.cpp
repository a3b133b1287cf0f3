// The secrets the program-wide registry holds (read from the store, handed
// to a call) are hidden in every text of any tool result, whatever its
// schema calls the member, as the registry's known values are.
#include <gtest/gtest.h>

#include <string>

#include "anonymizer_masker_fixture.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_core/anonymizer/tool_result_masker.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
using namespace qel_exec_core::anonymizer::tool_result_masker;
using nlohmann::json;

constexpr std::string_view kSecret = "Zx9-Stored-Secret";
constexpr std::string_view kHidden = "[скрыто: секрет]";

class ToolResultMaskerSecretsTest : public qel_exec_core::anonymizer::testing::MaskerTest {
 protected:
  std::expected<MaskedToolResult, AnonymizerError> mask(json value, const json& schema) {
    AnonymizerContext masking = context();
    masking.known_values = &registry_;
    const MaskCallInfo call{.mcp_server_id = "1d-evid", .tool_name = "report", .arguments = json::object(), .trace_id = {}};
    return run(mask_tool_result(masking, call, std::move(value), schema));
  }

  adapter_log_mask::AdapterLogMaskRegistry registry_;
};

TEST_F(ToolResultMaskerSecretsTest, AStoredSecretIsHiddenInEveryMemberAndForm) {
  registry_.register_unmasked_pairs({{std::string(kSecretReplacement), std::string(kSecret)}});
  const json schema = {{"type", "object"},
                       {"properties",
                        {{"note", {{"x-qel-mask", "freetext"}}},
                         {"plain", {{"x-qel-mask", "none"}}},
                         {"lines", {{"type", "array"}, {"items", {{"x-qel-mask", "none"}}}}}}}};
  const json value = {{"note", "signed in with " + std::string(kSecret) + " at last"},
                      {"plain", std::string(kSecret)},
                      {"lines", {"b64 Wng5LVN0b3JlZC1TZWNyZXQ=", "hex 5A78392D53746F7265642D536563726574",
                                 "json " + json(std::string(kSecret) + "\"").dump()}}};
  auto masked = mask(value, schema);
  ASSERT_TRUE(masked) << to_string(masked.error());
  const std::string h(kHidden);
  EXPECT_EQ(masked->value, (json{{"note", "signed in with " + h + " at last"},
                                 {"plain", h},
                                 {"lines", {"b64 " + h, "hex " + h, "json \"" + h + "\\\"\""}}}))
      << masked->value.dump();
}

}  // namespace
