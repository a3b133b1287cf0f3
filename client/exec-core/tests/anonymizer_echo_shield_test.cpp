#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_exec_core/anonymizer/apply_masks_text.hpp"
#include "qel_exec_core/anonymizer/echo_shield.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
using echo_shield::EchoShield;

// A value inside a repeat of what the service wrote stays as written; one
// that reaches past the repeat, a secret, and a value the call restored are
// replaced wherever they stand, and so is everything outside a repeat.
TEST(EchoShield, KeepsOnlyTheValuesARepeatOfTheServicesTextHoldsWhole) {
  const std::vector<RemaskPair> pairs = {{"host_0a1b2c3d", "srv-1c"},
                                         {"host_4e5f6a7b", "srv-1c.corp.local"},
                                         {"host_8c9d0e1f", "restored-01"},
                                         {"[скрыто: секрет]", "Kx7mQ2pLw9"}};
  const Remasker remasker = *remasker::build(pairs, {}, remasker::kWholeWordBelow);
  const std::vector<const Remasker*> layers{&remasker};
  const EchoShield echoes({"ищу srv-1c", "s", "srv-1c.corp", "Kx7mQ2pLw9 restored-01"}, {"host_8c9d0e1f"});
  struct Case {
    const char* what;
    std::string text;
    std::string masked;
  };
  // Repeats further apart than the text is searched at once.
  const std::string gap(100'000, '.');
  const std::vector<Case> cases = {
      {"inside a repeat", "получено: ищу srv-1c", "получено: ищу srv-1c"},
      {"the server's own words", "srv-1c: ищу srv-1c", "host_0a1b2c3d: ищу srv-1c"},
      {"a repeat of a letter shields no longer value", "srv-1c", "host_0a1b2c3d"},
      {"a longer value past the repeat", "srv-1c.corp.local", "host_4e5f6a7b"},
      {"a secret and a restored value", "Kx7mQ2pLw9 restored-01", "[скрыто: секрет] host_8c9d0e1f"},
      {"a repeat in other letter case is no repeat", "ИЩУ SRV-1C", "ИЩУ host_0a1b2c3d"},
      {"far apart in a long text", "srv-1c" + gap + "ищу srv-1c" + gap + "srv-1c ищу srv-1c",
       "host_0a1b2c3d" + gap + "ищу srv-1c" + gap + "host_0a1b2c3d ищу srv-1c"},
  };
  for (const Case& c : cases) EXPECT_EQ(apply_masks::mask_known(layers, c.text, &echoes), c.masked) << c.what;
  EXPECT_EQ(apply_masks::mask_known(layers, "ищу srv-1c"), "ищу host_0a1b2c3d") << "without the shield";
}

// An echo is told as the service wrote it: a value beside an address, an
// e-mail or a URL login stays as written whether that neighbour is still
// raw or a mask before already rewrote it; the neighbour is masked by its
// own rule.
TEST(EchoShield, AValueBesideAMaskedAddressStaysAsWritten) {
  const Remasker remasker = *remasker::build({{"host_0a1b2c3d", "srv-1c"}}, {}, remasker::kWholeWordBelow);
  const std::vector<const Remasker*> layers{&remasker};
  const EchoShield echoes({"ищу srv-1c|10.9.8.7", "srv-1c|a.petrova@corp.example", "pg://ivanov:pw-7@srv-1c/erp"}, {});
  const std::string raw = "получено: ищу srv-1c|10.9.8.7; srv-1c|a.petrova@corp.example; pg://ivanov:pw-7@srv-1c/erp";
  const std::string masked = apply_masks::mask_text(&remasker, raw, &echoes);
  EXPECT_EQ(masked.find("10.9.8.7"), std::string::npos) << masked;
  EXPECT_EQ(masked.find("a.petrova"), std::string::npos) << masked;
  EXPECT_EQ(masked.find("ivanov"), std::string::npos) << masked;
  EXPECT_EQ(masked.find("host_0a1b2c3d"), std::string::npos) << masked;
  EXPECT_NE(masked.find("ищу srv-1c|ip_"), std::string::npos) << masked;
  // The mask that follows reads the addresses' pseudonyms beside the echo.
  EXPECT_EQ(apply_masks::mask_known(layers, masked, &echoes), masked);
  EXPECT_EQ(apply_masks::mask_known(layers, "srv-1c|10.9.8.7"), "host_0a1b2c3d|10.9.8.7") << "without the shield";
}

}  // namespace
