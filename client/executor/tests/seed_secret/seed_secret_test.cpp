/*
 * Exercises the command line, the three secret sources, the limits and the messages of the seeding
 * tool, mostly through run_tool of the fixture. A typical test runs the tool, compares the exit
 * code and the exact streams, and then opens the store file on its own to see what was really
 * written. Tests of failures check instead that the store file was never created. Log events are
 * read through ScopedCapture, which has to exist before the tool runs.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel_executor/commands/api_key.hpp"
#include "qel_observability/testing/capture.hpp"
#include "seed_fixture.hpp"

namespace qel_seed_secret::testing {
namespace {

using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

constexpr std::string_view kTarget = "qel_seed_secret";

TEST_F(SeedTest, HelpIsPrintedWhateverComesAfterIt) {
  // The line count and the size pin the help text, so an edit to it must change these numbers too.
  // The tool prints one more line break after it.
  EXPECT_EQ(std::count(help_text().begin(), help_text().end(), '\n'), 42);
  EXPECT_EQ(help_text().size(), 3140u);
  // Arguments are read from left to right and help ends the reading, so the unknown "--x" after it
  // is not reported. In the next test "--bogus" stands before "-h" and is.
  for (const auto& args : {std::vector<std::string>{"-h"}, std::vector<std::string>{"--alias", "a::b", "--help", "--x"}}) {
    const auto r = run_tool(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string(help_text()) + "\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(fs::exists(store_path()));
}

TEST_F(SeedTest, CommandLineFaultsEndTheRunBeforeAnythingIsRead) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The order of the checks shows in the rows. Naming the same source twice counts as two sources,
  // and a clash of sources is reported even when the alias is missing as well. The alias is
  // trimmed before it is judged, so " ::acc " appears in the message as "::acc".
  const Case cases[] = {
      {{}, "missing required CLI argument: --alias"},
      {{"--alias"}, "missing required CLI argument: --alias"},
      {{"--alias", "a::b", "--from-file"}, "missing required CLI argument: --from-file"},
      {{"--alias", "a::b", "--from-env"}, "missing required CLI argument: --from-env"},
      {{"--from-stdin", "--from-stdin", "--alias", "a::b"},
       "choose exactly one secret source: --from-stdin / --from-file / --from-env"},
      {{"--from-file", "f", "--from-env", "V"}, "choose exactly one secret source: --from-stdin / --from-file / --from-env"},
      {{"--bogus", "-h"}, "unknown CLI argument: \"--bogus\""},
      {{"--alias", "a::b", "pass\"word\n"}, "unknown CLI argument: \"pass\\\"word\\n\""},
      {{"--alias", "abc"},
       "alias \"abc\" is not in `<service>::<account>` form: it must contain `::` with a non-empty service before the "
       "FIRST `::` and a non-empty account after it"},
      {{"--alias", " ::acc "}, "alias \"::acc\" is not in `<service>::<account>` form: it must contain `::` with a "
                               "non-empty service before the FIRST `::` and a non-empty account after it"},
      {{"--alias", "svc::"}, "alias \"svc::\" is not in `<service>::<account>` form: it must contain `::` with a "
                             "non-empty service before the FIRST `::` and a non-empty account after it"},
      {{"--alias", " \t "}, "alias \"\" is not in `<service>::<account>` form: it must contain `::` with a non-empty "
                            "service before the FIRST `::` and a non-empty account after it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh capture for each case makes sure that the event found belongs to this run and not to
    // an earlier one.
    ScopedCapture capture;
    const auto r = run_tool(c.args, "secret\n");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "ERROR: " + c.message + "\n");
    EXPECT_EQ(r.out, "");
    // The input does hold a secret here, so this shows that the arguments are judged before the
    // input is consumed.
    EXPECT_TRUE(r.stdin_untouched);
    const auto failed = capture->find(Level::Error, kTarget, "seed-secret: failed");
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->field_text("error"), c.message);
  }
  EXPECT_FALSE(fs::exists(store_path()));
}

TEST_F(SeedTest, StandardInputLosesOneLineEnd) {
  struct Case {
    std::string input;
    std::string stored;
  };
  // One "\n" or "\r\n" is removed and nothing else: a second line break, a lone "\r" and outer
  // spaces are part of the secret.
  const Case cases[] = {
      {"abc\r\n", "abc"}, {"abc\n\n", "abc\n"}, {"abc", "abc"}, {"abc\r", "abc\r"}, {" a b \n", " a b "},
      {"Пароль\n", "Пароль"},
  };
  for (const auto& c : cases) {
    // The same alias is used each time, so each run also has to replace the value of the one
    // before.
    const auto r = run_tool({"--alias", "svc::acc"}, c.input);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(store().get("svc", "acc"), c.stored);
    // The length is in bytes, not letters: "Пароль" has 6 letters and is reported as 12 bytes.
    EXPECT_NE(r.out.find("seed-secret: stored secret for `svc::acc` (" + std::to_string(c.stored.size()) + " bytes)\n"),
              std::string::npos);
  }
}

TEST_F(SeedTest, SecretsThatCannotBeStored) {
  const std::string bad_file = (root_ / "bad.txt").string();
  std::ofstream(bad_file, std::ios::binary) << "\xff\xfe";
  const std::string empty_file = (root_ / "empty.txt").string();
  // The file is not empty, but its only line end is cut off, so nothing remains to store.
  std::ofstream(empty_file, std::ios::binary) << "\n";
  const std::string missing_file = (root_ / "missing.txt").string();
  // A variable that is set but empty and one that is not set at all give different messages.
  tool_env_["EMPTY"] = "";
  struct Case {
    std::vector<std::string> source;
    std::string input;
    std::string message;
  };
  // The byte C3 opens a two-byte UTF-8 sequence and "(" cannot continue it, so the input is
  // refused as text. The last row is one byte over the limit and is refused by the store itself,
  // not by the reading step.
  const Case cases[] = {
      {{}, "\n", "secret is empty after reading from stdin"},
      {{"--from-stdin"}, "", "secret is empty after reading from stdin"},
      {{}, "\xc3(", "failed to read secret from stdin: stream did not contain valid UTF-8"},
      {{"--from-env", "EMPTY"}, "", "secret is empty after reading from env"},
      {{"--from-env", "UNSET"}, "", "env var \"UNSET\" is not set"},
      {{"--from-file", empty_file}, "", "secret is empty after reading from file"},
      {{"--from-file", missing_file}, "",
       "failed to read secret file " + missing_file + ": No such file or directory (os error 2)"},
      {{"--from-file", bad_file}, "", "failed to read secret file " + bad_file + ": stream did not contain valid UTF-8"},
      {{}, std::string(qel_keyring::kMaxSecretLen + 1, 'x'),
       "machine secret store failed: secret too large: 32769 bytes (max 32768)"},
  };
  for (const auto& c : cases) {
    auto args = c.source;
    args.insert(args.begin(), {"--alias", "svc::acc"});
    const auto r = run_tool(args, c.input);
    EXPECT_EQ(r.code, 1) << c.message;
    EXPECT_EQ(r.err, "ERROR: " + c.message + "\n");
  }
  // Not even the oversized secret, which got as far as the store, leaves a file behind.
  EXPECT_FALSE(fs::exists(store_path()));
}

TEST_F(SeedTest, EachSourceStoresUnderTheTrimmedAlias) {
  const std::string file = (root_ / "secret.txt").string();
  std::ofstream(file, std::ios::binary) << "from-file\r\n";
  // Unlike a file or standard input, a variable is stored exactly as it is, with its line break.
  tool_env_["SEED"] = "from-env\n";
  ASSERT_EQ(run_tool({"--from-file", file, "--alias", "  svc::file \t"}).code, 0);
  ASSERT_EQ(run_tool({"--alias", "svc::env", "--from-env", "SEED"}).code, 0);
  // The last --alias wins, and the split is made at the first "::", so the account here is "a::b".
  ASSERT_EQ(run_tool({"--alias", "ignored::x", "--alias", "svc::a::b", "--from-stdin"}, "from-stdin").code, 0);
  // A secret of exactly the maximum length is still accepted.
  ASSERT_EQ(run_tool({"--alias", "svc::max"}, std::string(qel_keyring::kMaxSecretLen, 'x')).code, 0);
  auto s = store();
  EXPECT_EQ(s.get("svc", "file"), "from-file");
  EXPECT_EQ(s.get("svc", "env"), "from-env\n");
  EXPECT_EQ(s.get("svc", "a::b"), "from-stdin");
  EXPECT_EQ(s.get("svc", "max")->size(), qel_keyring::kMaxSecretLen);
  EXPECT_EQ(s.has("ignored", "x"), false);
}

TEST_F(SeedTest, LogsThePathAndLengthButNeverTheSecret) {
  ScopedCapture capture;
  const auto r = run_tool({"--alias", "svc::acc"}, "TopSecret-123\n");
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "seed-secret: stored secret for `svc::acc` (13 bytes)\n");
  EXPECT_EQ(r.err, "");
  const auto opened = capture->find(Level::Info, kTarget, "seed-secret: machine-wide secret store");
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->field_text("path"), store_path().string());
  EXPECT_EQ(opened->field_text("encrypted"), "true");
  const auto stored = capture->find(Level::Info, kTarget, "seed-secret: secret stored in machine store");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->field_text("service"), "svc");
  EXPECT_EQ(stored->field_text("account"), "acc");
  EXPECT_EQ(stored->field_text("secret_len"), "13");
  // Each field of each captured event is searched, so a field added to the log later is covered as
  // well.
  for (const auto& event : capture->events()) {
    for (const auto& field : event.fields) {
      EXPECT_EQ(event.field_text(field.name)->find("TopSecret"), std::string::npos) << event.message;
    }
  }
}

// A value of the wrong form is only warned about: it is stored, the exit code is 0, and the
// warning goes to the error stream and the log.
TEST_F(SeedTest, AccessKeyOfTheWrongFormIsStoredWithAWarning) {
  const std::string alias = "com.qel.default.api-key::default";
  ScopedCapture capture;
  const auto r = run_tool({"--alias", alias}, "nodot\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "seed-secret: stored secret for `" + alias + "` (5 bytes)\n");
  EXPECT_EQ(r.err,
            "\nWARNING: `" + alias +
                "` holds the access key, but this value does not look like one: api_key must have <prefix>.<secret> "
                "shape\nWARNING: stored it anyway. If the program cannot sign in, check the value first — it is not "
                "verified here.\n");
  const auto warned = capture->find(Level::Warn, kTarget, "seed-secret: value does not look like an access key");
  ASSERT_TRUE(warned.has_value());
  EXPECT_EQ(warned->field_text("service"), "com.qel.default.api-key");
  EXPECT_EQ(warned->field_text("detail"), "api_key must have <prefix>.<secret> shape");
  EXPECT_EQ(store().get("com.qel.default.api-key", "default"), "nodot");

  // The prefix of 8 and the secret of 32 characters are the shortest that pass, and no warning
  // appears.
  const auto good = run_tool({"--alias", alias}, "abcdefgh." + std::string(32, 'Z'));
  EXPECT_EQ(good.code, 0);
  EXPECT_EQ(good.err, "");
}

TEST(AccessKeyShape, FirstBrokenRuleIsNamed) {
  const std::string long_secret(32, 'a');
  struct Case {
    std::string key;
    std::optional<std::string> problem;
  };
  // Length is checked before the alphabet, and the prefix before the secret, so "short.x" is
  // faulted for its prefix although its secret is too short as well. The key is split at the first
  // dot; a second dot then falls into the secret, where it is not an allowed character.
  const Case cases[] = {
      {"qel_live." + long_secret, std::nullopt},
      {"Ab-_0123.xY-_" + std::string(28, '9'), std::nullopt},
      {"nodot", "api_key must have <prefix>.<secret> shape"},
      {"short." + long_secret, "api_key prefix must be at least 8 characters"},
      {"short.x", "api_key prefix must be at least 8 characters"},
      {"longprefix." + std::string(31, 'a'), "api_key secret must be at least 32 characters"},
      {"bad+pref." + long_secret, "api_key segments must be base64url ([A-Za-z0-9_-]) only"},
      {"goodpref." + long_secret + ".x", "api_key segments must be base64url ([A-Za-z0-9_-]) only"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qel_executor::commands::api_key::check_access_key_shape(c.key), c.problem) << c.key;
  }
}

TEST(Quoted, EscapesLikeADebugString) {
  EXPECT_EQ(debug_quoted(""), "\"\"");
  EXPECT_EQ(debug_quoted("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(debug_quoted("\t\r\n"), "\"\\t\\r\\n\"");
  // The length is given explicitly to the string. Control characters without a short form are
  // written in hex with no leading zeros, while letters outside ASCII stay as they are.
  EXPECT_EQ(debug_quoted(std::string("\x01\x7f", 2)), "\"\\u{1}\\u{7f}\"");
  EXPECT_EQ(debug_quoted("Пароль"), "\"Пароль\"");
}

}  // namespace
}  // namespace qel_seed_secret::testing
