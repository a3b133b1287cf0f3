// The infobase a working process names in p:processName.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "grouping/naming.hpp"

namespace qel_techlog_server::grouping::naming {
namespace {

constexpr std::string_view guid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Without an underscore the whole name is the kind; with one in front the kind is empty.
TEST(GroupingNaming, ProcessKindIsTheDirectoryUpToItsFirstUnderscore) {
  EXPECT_EQ(process_kind("rphost_14184"), "rphost");
  EXPECT_EQ(process_kind("rphost"), "rphost");
  EXPECT_EQ(process_kind("rphost_1_2"), "rphost");
  EXPECT_EQ(process_kind("_x"), "");
}

TEST(GroupingNaming, InfobaseOfAWorkingProcess) {
  const std::string upper_guid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  // One digit short of a GUID, so the tail is no GUID and stays part of the name.
  const std::string short_tail = "Buh_" + std::string(guid.substr(1));
  const std::string hyphen_tail = "Buh-" + std::string(guid);
  struct Case {
    std::string_view kind;
    std::optional<std::string> name;
    std::optional<std::string_view> infobase;
  };
  // White space is trimmed before the GUID is cut, so "Buh  _" with a GUID keeps the two spaces
  // inside it. Nothing left means no infobase. The service names and the kind rphost are matched
  // by case: "regmngrcntxt" is an ordinary name, while "RPHOST" yields no infobase.
  const std::vector<Case> cases = {
      {"rphost", "Buh_" + std::string(guid), "Buh"},
      {"rphost", "Buh_" + upper_guid, "Buh"},
      {"rphost", short_tail, short_tail},
      {"rphost", hyphen_tail, hyphen_tail},
      {"rphost", "  Buh \t", "Buh"},
      {"rphost", "Buh  _" + std::string(guid), "Buh  "},
      {"rphost", "_" + std::string(guid), std::nullopt},
      {"rphost", "   ", std::nullopt},
      {"rphost", "", std::nullopt},
      {"rphost", "##AdminProcess##", std::nullopt},
      {"rphost", "RegMngrCntxt", std::nullopt},
      {"rphost", "ServerJobExecutorContext", std::nullopt},
      {"rphost", "regmngrcntxt", "regmngrcntxt"},
      {"rphost", std::nullopt, std::nullopt},
      {"ragent", "Trade", std::nullopt},
      {"rmngr", "Trade", std::nullopt},
      {"RPHOST", "Trade", std::nullopt},
  };
  for (const auto& c : cases) {
    // The view points into the case's own string, which outlives the call. An absent name is
    // passed on as absent, not as empty text.
    const auto name = c.name ? std::optional<std::string_view>(*c.name) : std::nullopt;
    EXPECT_EQ(call_infobase(c.kind, name), c.infobase) << (c.name ? *c.name : "(none)") << " of " << c.kind;
  }
}

}  // namespace
}  // namespace qel_techlog_server::grouping::naming
