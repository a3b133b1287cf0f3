/*
 * Pins the exact display and debug texts of the keyring errors, one sample for each variant
 * listed.
 */
#include "qel_keyring/error.hpp"

#include <gtest/gtest.h>

namespace qel_keyring {
namespace {

// The two texts differ in purpose: display is a sentence with the values filled in, debug names
// the variant and its fields with strings in quotes.
TEST(KeyringErrorText, DisplayAndDebugTextsOfEveryVariant) {
  struct Case {
    KeyringError error;
    std::string display;
    std::string debug;
  };
  // TooLarge carries both lengths, so its text shows the actual size next to the limit. Non-ASCII
  // details have to come through unescaped in both texts.
  const Case cases[] = {
      {{KeyringError::NotFound{"svc", "acc"}}, "no credential found for service='svc' account='acc'",
       R"(NotFound { service: "svc", account: "acc" })"},
      {{KeyringError::TooLarge{32769, 32768}}, "secret too large: 32769 bytes (max 32768)",
       "TooLarge { len: 32769, max: 32768 }"},
      {{KeyringError::SecretServiceUnavailable{"dbus down"}},
       "secret-service unavailable; requires desktop session (gnome-keyring or KWallet)",
       R"(SecretServiceUnavailable { source: "dbus down" })"},
      {{KeyringError::StoreUnreadable{"/d/secrets.dat", "формат файла 2 новее известного 1"}},
       "machine secret store at /d/secrets.dat is unreadable: формат файла 2 новее известного 1",
       R"(StoreUnreadable { path: "/d/secrets.dat", detail: "формат файла 2 новее известного 1" })"},
      {{KeyringError::Backend{"подмена файла: x"}}, "keyring backend error: подмена файла: x",
       R"(Backend { source: "подмена файла: x" })"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_display(c.error), c.display);
    EXPECT_EQ(error_debug(c.error), c.debug);
  }
}

}  // namespace
}  // namespace qel_keyring
