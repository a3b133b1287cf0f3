#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "qel_desktop/log_digest.hpp"
#include "qel_platform/testing/fake_clock.hpp"

namespace qel_desktop::log_digest {
namespace {

const Mask kNoMask = [](std::string_view text) { return std::string(text); };

std::string line(std::string_view level, std::string_view fields) {
  return R"({"timestamp":"2026-12-19T10:00:00.5Z","level":")" + std::string(level) +
         R"(","target":"qel::ws","fields":)" + std::string(fields) + "}\n";
}

TEST(LogDigestRecordTest, TakesWarningsAndErrorsOfTheFileFormat) {
  struct Case {
    std::string text;
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {line("WARN", R"({"message":"disk low"})"), "disk low"},
      {"  " + line("ERROR", R"({"message":"x","error":{"code":5}})") + "  ", R"(x; Причина: {"code":5})"},
      {line("WARN", R"({"message":"a","error":"boom"})"), "a; Причина: boom"},
      {line("WARN", R"({"message":"a","error":null})"), "a"},
      {line("WARN", "{\"message\":\"tab\\there\"}"), "tab here"},
      {line("INFO", R"({"message":"mentions WARN"})"), std::nullopt},
      {line("WARN", R"({"text":"no message"})"), std::nullopt},
      {R"({"timestamp":"yesterday","level":"WARN","target":"t","fields":{"message":"m"}})", std::nullopt},
      {line("WARN", R"({"message":"m"})").substr(0, 40), std::nullopt},
      {"WARN", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto record = record_from_line(c.text, digest::LogSource::Window, kNoMask);
    ASSERT_EQ(record.has_value(), c.message.has_value()) << c.text;
    if (record) {
      EXPECT_EQ(record->message, *c.message);
      EXPECT_EQ(record->target, "qel::ws");
    }
  }
}

TEST(LogDigestRecordTest, MasksAndCapsByCharacters) {
  const Mask hide = [](std::string_view text) {
    std::string out(text);
    for (auto at = out.find("secret"); at != std::string::npos; at = out.find("secret")) out.replace(at, 6, "***");
    return out;
  };
  EXPECT_EQ(mask_and_cap("a secret b", 100, hide), "a *** b");
  EXPECT_EQ(mask_and_cap("жжжжж", 3, kNoMask), "жжж");
  EXPECT_EQ(mask_and_cap("a\x01" "b\x7f" "c\u0085d", 10, kNoMask), "a b c d");
  const std::string long_message(5000, 'm');
  const auto record = record_from_line(line("WARN", R"({"message":")" + long_message + R"(","error":"cause"})"),
                                       digest::LogSource::Window, kNoMask);
  ASSERT_TRUE(record);
  const auto chars = std::count_if(record->message.begin(), record->message.end(),
                                   [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
  EXPECT_EQ(static_cast<std::size_t>(chars), kMessageChars);
  EXPECT_TRUE(record->message.ends_with("m; Причина: cause"));
}

TEST(LogDigestTest, ReadsRecentFilesTwiceAndRefusesAChangingMask) {
  const auto dir = std::filesystem::temp_directory_path() / ("qel-digest-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream today(dir / "client.2026-12-19.log");
    today << line("WARN", R"({"message":"one"})") << line("WARN", R"({"message":"one"})")
          << std::string(300000, 'W') << "\n"
          << line("ERROR", R"({"message":"two"})");
    std::ofstream old(dir / "client.2026-12-01.log");
    old << line("ERROR", R"({"message":"too old"})");
  }
  qel_platform::testing::FakeClock clock;
  clock.set(std::chrono::sys_days{std::chrono::year{2026} / 12 / 19} + std::chrono::hours(12));
  std::uint64_t generation = 0;
  DigestInputs inputs{dir, clock, [] { return kNoMask; }, [&] { return generation; }};
  auto digest = build_digest(inputs);
  ASSERT_TRUE(digest) << digest.error();
  ASSERT_EQ(digest->groups.size(), 2u);
  std::uint64_t total = 0;
  for (const auto& group : digest->groups) total += group.count;
  EXPECT_EQ(total, 3u);

  inputs.mask_generation = [&] { return ++generation; };
  auto changing = build_digest(inputs);
  ASSERT_FALSE(changing);
  EXPECT_EQ(changing.error().rfind("Журнал не удалось подготовить", 0), 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qel_desktop::log_digest
