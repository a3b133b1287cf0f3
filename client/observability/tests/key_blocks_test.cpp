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
        LinesCase{"a blank line after the body ends it",
                  {{"-----BEGIN PRIVATE KEY-----", Opens}, {"MIIEvQIBADAN", Inside}, {"", Breaks}}},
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

}  // namespace
