#include "qel_observability/key_blocks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace key_blocks = qel_observability::key_blocks;
using key_blocks::KeyLine;

struct LinesCase {
  std::string name;
  std::vector<std::pair<std::string, KeyLine>> lines;  // each line, and how it stands to a block
};

void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class KeyBlockLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(KeyBlockLines, TellWhereEachLineStands) {
  key_blocks::PrivateKeyBlock block;
  for (const auto& [line, stands] : GetParam().lines) EXPECT_EQ(block.read(line), stands) << line;
}

using enum KeyLine;

INSTANTIATE_TEST_SUITE_P(
    Blocks, KeyBlockLines,
    ::testing::Values(
        LinesCase{"an encrypted PEM's headers and blank line",
                  {{"-----BEGIN RSA PRIVATE KEY-----", Opens},
                   {"Proc-Type: 4,ENCRYPTED", Inside},
                   {"DEK-Info: AES-128-CBC,9F1E3A6B", Inside},
                   {"", Inside},
                   {"MIIEowIBAAKCAQEA", Inside},
                   {"-----END RSA PRIVATE KEY-----", Closes},
                   {"done", Outside}}},
        LinesCase{"SSH2's four dashes, a comment continued",
                  {{"---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----", Opens},
                   {"Comment: \"2048-bit rsa, adm@db01 \\", Inside},
                   {"Mon May 20 2024\"", Inside},
                   {"P2/56wAAAi4AAAA3aWYtbW9k", Inside},
                   {"---- END SSH2 ENCRYPTED PRIVATE KEY ----", Closes}}},
        LinesCase{"a lone BEGIN before a tool's own words",
                  {{"error: expected -----BEGIN OPENSSH PRIVATE KEY-----", Opens},
                   {"debug1: Trying private key: /root/.ssh/id_rsa", Breaks},
                   {"Connection closed by db01 port 22", Outside}}},
        LinesCase{"a header after the body is none",
                  {{"-----BEGIN EC PRIVATE KEY-----", Opens}, {"MHcCAQEEI", Inside}, {"Comment: x", Breaks}}},
        LinesCase{"a log's prefix, its time changing",
                  {{"12:00:01 ssh: -----BEGIN OPENSSH PRIVATE KEY-----", Opens},
                   {"12:00:02 ssh:", Inside},
                   {"12:00:03 ssh: b3BlbnNzaC1rZXktdjE", Inside},
                   {"12:00:04 ssh: b3Bl ok", Breaks}}},
        LinesCase{"a blank line after the body ends it where no key line follows",
                  {{"-----BEGIN PRIVATE KEY-----", Opens}, {"MIIEvQIBADAN", Inside}, {"", Inside}, {"done 42", Breaks}}},
        LinesCase{"blank lines inside a body and before its END",
                  {{"-----BEGIN PRIVATE KEY-----", Opens},
                   {"", Inside},
                   {"MIIEvQIBADAN", Inside},
                   {"", Inside},
                   {"BgkqhkiG9w0B", Inside},
                   {"", Inside},
                   {"AQEFAASC", Inside},
                   {"", Inside},
                   {"-----END PRIVATE KEY-----", Closes},
                   {"", Outside}}},
        LinesCase{"PuTTY's count, its name in any case",
                  {{"PRIVATE-LINES: 2", Opens}, {"AAABAQCx0a", Inside}, {"QQDyz==", Closes}, {"Private-MAC: 9f3c", Outside}}},
        LinesCase{"a broken block's line opening the next",
                  {{"-----BEGIN PRIVATE KEY-----", Opens},
                   {"MIIEvQIBADAN", Inside},
                   {"-----BEGIN PGP PRIVATE KEY BLOCK-----", Opens},
                   {"", Inside},
                   {"lQOYBGZLx0EBCAC", Inside},
                   {"-----END PGP PRIVATE KEY BLOCK-----", Closes}}},
        LinesCase{"public blocks and other dashes are none",
                  {{"-----BEGIN CERTIFICATE-----", Outside},
                   {"---- BEGIN SSH2 PUBLIC KEY ----", Outside},
                   {"------BEGIN RSA PRIVATE KEY------", Outside},
                   {"-----BEGIN RSA PRIVATE KEY----- then more", Outside}}}));

// Where no END closes a block, the lines a Breaks leaves pending are none
// of it: blank lines and the lines past its body's width after them.
struct PendingCase {
  std::string name;
  std::vector<std::string> lines;  // the last one Breaks the block
  std::size_t pending = 0;
};

void PrintTo(const PendingCase& c, std::ostream* os) { *os << c.name; }

class KeyBlockPending : public ::testing::TestWithParam<PendingCase> {};

TEST_P(KeyBlockPending, AreTheLinesAfterTheBodyAnUnfinishedBlockLeaves) {
  key_blocks::PrivateKeyBlock block;
  const std::vector<std::string>& lines = GetParam().lines;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_NE(block.read(lines[i]), KeyLine::Breaks) << lines[i];
  EXPECT_EQ(block.read(lines.back()), KeyLine::Breaks);
  EXPECT_EQ(block.left_behind(), GetParam().pending);
}

INSTANTIATE_TEST_SUITE_P(
    Unfinished, KeyBlockPending,
    ::testing::Values(
        PendingCase{"a blank line and words", {"-----BEGIN PRIVATE KEY-----", "MIIEvQIBADAN", "", "done 42"}, 1},
        PendingCase{"a blank line inside, the last shorter line kept",
                    {"-----BEGIN PRIVATE KEY-----", "MIIEvQIBADAN", "", "BgkqhkiG9w0B", "AQEF", "done 42"},
                    0},
        PendingCase{"a hash list after a blank line",
                    {"-----BEGIN PRIVATE KEY-----", "MIIEvQIBADAN", "BgkqhkiG9w0B", "", "3f786850e387550fdab836ed7e6dc881de23001b",
                     "89e6c98d92887913cadf06b2adb97f26cde4849b", "two files"},
                    3},
        PendingCase{"OpenPGP's checksum after the last shorter line",
                    {"-----BEGIN PGP PRIVATE KEY BLOCK-----", "", "lQOYBGZLx0EB", "CAC9", "=Xq3T", "done 42"},
                    0},
        PendingCase{"lines of another width after the last shorter one",
                    {"-----BEGIN PRIVATE KEY-----", "MIIEvQIBADAN", "AQEF", "3f786850e387", "done 42"},
                    1}));

TEST(KeyBlockText, RunsToItsEndOverBlankLinesAndLeavesWhatFollowsAnUnfinishedOne) {
  const std::string doubled =
      "key:\n-----BEGIN RSA PRIVATE KEY-----\n\nMIIEowIBAAKC\n\nAQEAx2b3Klm9\n\nQw==\n\n-----END RSA PRIVATE KEY-----\nafter";
  const auto closed = key_blocks::find_blocks(doubled);
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(doubled.substr(closed[0].start, closed[0].end - closed[0].start),
            "-----BEGIN RSA PRIVATE KEY-----\n\nMIIEowIBAAKC\n\nAQEAx2b3Klm9\n\nQw==\n\n-----END RSA PRIVATE KEY-----");
  const std::string unfinished = "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKC\n\nAQEAx2b3Klm9\n\n3f786850e387550f\nfiles";
  const auto open = key_blocks::find_blocks(unfinished);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(unfinished.substr(open[0].start, open[0].end - open[0].start),
            "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKC\n\nAQEAx2b3Klm9");
}

}  // namespace
