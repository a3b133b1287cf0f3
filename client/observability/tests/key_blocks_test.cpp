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

constexpr KeyLine kOut = KeyLine::Outside;
constexpr KeyLine kOpens = KeyLine::Opens;
constexpr KeyLine kIn = KeyLine::Inside;
constexpr KeyLine kCloses = KeyLine::Closes;
constexpr KeyLine kBreaks = KeyLine::Breaks;

INSTANTIATE_TEST_SUITE_P(
    Blocks, KeyBlockLines,
    ::testing::Values(
        LinesCase{"an encrypted PEM's headers and blank line",
                  {{"-----BEGIN RSA PRIVATE KEY-----", kOpens},
                   {"Proc-Type: 4,ENCRYPTED", kIn},
                   {"DEK-Info: AES-128-CBC,9F1E3A6B", kIn},
                   {"", kIn},
                   {"MIIEowIBAAKCAQEA", kIn},
                   {"-----END RSA PRIVATE KEY-----", kCloses},
                   {"done", kOut}}},
        LinesCase{"SSH2's four dashes, a comment continued",
                  {{"---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----", kOpens},
                   {"Comment: \"2048-bit rsa, adm@db01 \\", kIn},
                   {"Mon May 20 2024\"", kIn},
                   {"P2/56wAAAi4AAAA3aWYtbW9k", kIn},
                   {"---- END SSH2 ENCRYPTED PRIVATE KEY ----", kCloses}}},
        LinesCase{"a lone BEGIN before a tool's own words",
                  {{"error: expected -----BEGIN OPENSSH PRIVATE KEY-----", kOpens},
                   {"debug1: Trying private key: /root/.ssh/id_rsa", kBreaks},
                   {"Connection closed by db01 port 22", kOut}}},
        LinesCase{"a header after the body is none",
                  {{"-----BEGIN EC PRIVATE KEY-----", kOpens}, {"MHcCAQEEI", kIn}, {"Comment: x", kBreaks}}},
        LinesCase{"a log's prefix, its time changing",
                  {{"12:00:01 ssh: -----BEGIN OPENSSH PRIVATE KEY-----", kOpens},
                   {"12:00:02 ssh:", kIn},
                   {"12:00:03 ssh: b3BlbnNzaC1rZXktdjE", kIn},
                   {"12:00:04 ssh: b3Bl ok", kBreaks}}},
        LinesCase{"a blank line after the body ends it",
                  {{"-----BEGIN PRIVATE KEY-----", kOpens}, {"MIIEvQIBADAN", kIn}, {"", kBreaks}}},
        LinesCase{"PuTTY's count, its name in any case",
                  {{"PRIVATE-LINES: 2", kOpens}, {"AAABAQCx0a", kIn}, {"QQDyz==", kCloses}, {"Private-MAC: 9f3c", kOut}}},
        LinesCase{"a broken block's line opening the next",
                  {{"-----BEGIN PRIVATE KEY-----", kOpens},
                   {"MIIEvQIBADAN", kIn},
                   {"-----BEGIN PGP PRIVATE KEY BLOCK-----", kOpens},
                   {"", kIn},
                   {"lQOYBGZLx0EBCAC", kIn},
                   {"-----END PGP PRIVATE KEY BLOCK-----", kCloses}}},
        LinesCase{"public blocks and other dashes are none",
                  {{"-----BEGIN CERTIFICATE-----", kOut},
                   {"---- BEGIN SSH2 PUBLIC KEY ----", kOut},
                   {"------BEGIN RSA PRIVATE KEY------", kOut},
                   {"-----BEGIN RSA PRIVATE KEY----- then more", kOut}}}));

}  // namespace
