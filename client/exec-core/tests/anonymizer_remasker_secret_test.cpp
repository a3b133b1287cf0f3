// The forms a secret is hidden in, by the secret's length: none under four
// characters (the password patterns name those), a short one only where it
// stands whole, encoded forms as whole tokens and spread forms of any, cuts
// of a long one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "qel_exec_core/anonymizer/category.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"
#include "qel_fakes/dump_cases.hpp"
#include "qel_fakes/hex_dumps.hpp"
#include "qel_fakes/quoted_forms.hpp"

namespace qel_exec_core::anonymizer::remasker_secret_test {
namespace {

const std::string kHidden(kSecretReplacement);

struct SecretCase {
  const char* form;
  std::string secret;
  std::string text;
  std::string expected;
};

// Handed with the login "qel_road"; built with the call mask's minimum and
// with the log mask's, which must agree for secrets.
void expect_hidden(const std::vector<SecretCase>& cases) {
  for (const std::size_t min_length : {std::size_t{1}, remasker::kWholeWordBelow}) {
    for (const SecretCase& c : cases) {
      // A secret under the floor makes no pattern, and so no remasker.
      const auto built = remasker::build({{kHidden, c.secret, "qel_road"}}, {}, min_length);
      const std::string masked = built ? remasker::replace(*built, c.text) : c.text;
      EXPECT_EQ(masked, c.expected) << c.form << " of " << c.secret << ", minimum " << min_length;
    }
  }
}

TEST(RemaskSecret, EveryFormOfEveryLengthIsHiddenAndTheOtherWordsStay) {
  const std::string h = kHidden;
  expect_hidden({
      // Under four characters: left to the password patterns, which name
      // it, in every form.
      {"a sentence", "a", "FATAL: authentication failed for the account", "FATAL: authentication failed for the account"},
      {"whole", "a", "password \"a\" rejected (a) [a]", "password \"a\" rejected (a) [a]"},
      {"base64", "a", "token YQ== refused", "token YQ== refused"},
      {"hex", "a", "bytes: 61", "bytes: 61"},
      {"a date", "1", "2024-12-31 1.5 10.0.0.1 1 of 1", "2024-12-31 1.5 10.0.0.1 1 of 1"},
      {"punctuation", "-", "2024-12-31T23:59:01 srv-1c-01 Memory=-2048", "2024-12-31T23:59:01 srv-1c-01 Memory=-2048"},
      {"two digits, hex", "12", "3132 MTI= 2024-12-31", "3132 MTI= 2024-12-31"},
      // Punctuation of its own: hidden wherever it stands.
      {"glued to a word", "x!z!", "box!z! x!z!y", "bo" + h + " " + h + "y"},
      {"whole", "!!!!", "got '!!!!', wanted more", "got '" + h + "', wanted more"},
      {"at the ends", "p@ss", "p@ss", h},
      {"between marks", "pg!1", "db snapshot failed: pw=<pg!1>, user=qel", "db snapshot failed: pw=<" + h + ">, user=qel"},
      {"JSON-escaped", "pg!1", "{\"password\":\"pg!1\"}", "{\"password\":\"" + h + "\"}"},
      {"base64", "pg!1", "b64=cGchMQ==", "b64=" + h},
      {"hex in capitals", "pg!1", "hex=70672131", "hex=" + h},
      {"spaced out", "pg!1", "pw: p g ! 1", "pw: " + h},
      {"split by a line break", "pg!1", "pw=pg\n!1;", "pw=" + h + ";"},
      {"spaced inside a word", "pg!1", "upg !1x", "u" + h + "x"},
      // Its encoded forms count as whole tokens only.
      {"hex inside longer hex", "pg!1", "dump 0a706721310b, 0x0a, 0x70, 0x67, 0x21, 0x31", "dump 0a706721310b, 0x0a, 0x70, 0x67, 0x21, 0x31"},
      {"base64 inside a word", "pg!1", "xcGchMQ", "xcGchMQ"},
      {"hex inside a number", "1234", "id=93132333435", "id=93132333435"},
      // Long enough to be cut.
      {"raw", "Tr0ub4dor&3", "login qel_road/Tr0ub4dor&3 failed", "login qel_road/" + h + " failed"},
      {"base64", "Tr0ub4dor&3", "secret VHIwdWI0ZG9yJjM= bad", "secret " + h + " bad"},
      {"base64 without padding", "Tr0ub4dor&3", "secret VHIwdWI0ZG9yJjM bad", "secret " + h + " bad"},
      {"a Basic header", "Tr0ub4dor&3", "Authorization: Basic cWVsX3JvYWQ6VHIwdWI0ZG9yJjM=\r\nHost: x",
       "Authorization: Basic " + h + "\r\nHost: x"},
      {"hex", "Tr0ub4dor&3", "547230756234646F722633", h},
      {"split by a line break", "Tr0ub4dor&3", "pw Tr0ub4\ndor&3 bad", "pw " + h + " bad"},
      {"split by CR LF and an indent", "Tr0ub4dor&3", "pw Tr0ub\r\n    4dor&3 bad", "pw " + h + " bad"},
      {"spaced out", "Tr0ub4dor&3", "pw T r 0 u b 4 d o r & 3.", "pw " + h + "."},
      {"the first half at the end", "Tr0ub4dor&3", "password was Tr0ub4", "password was " + h},
      {"all but the last character", "Tr0ub4dor&3", "password was Tr0ub4dor&", "password was " + h},
      {"cut with an ellipsis", "Tr0ub4dor&3", "password Tr0ub4d… rejected", "password " + h + "… rejected"},
      {"cut at a line break", "Tr0ub4dor&3", "pw Tr0ub4d\nnext line", "pw " + h + "\nnext line"},
      {"the last half after a line break", "Tr0ub4dor&3", "…b4dor&3 was given", "…" + h + " was given"},
      {"under half at the end", "Tr0ub4dor&3", "password was Tr0ub", "password was Tr0ub"},
      {"a half inside the text", "Tr0ub4dor&3", "password Tr0ub4d rejected", "password Tr0ub4d rejected"},
      {"Cyrillic, cut", "пароль-Секрет9", "пароль «ПАРОЛЬ-С…»", "пароль «" + h + "…»"},
      {"Cyrillic, base64url", "пароль-Секрет9", "t=0L_QsNGA0L7Qu9GMLdCh0LXQutGA0LXRgjk", "t=" + h},
      // Cut anywhere in a text.
      {"all but the last character inside", "Tr0ub4dor&3", "password Tr0ub4dor& rejected", "password " + h + " rejected"},
      {"all but the first character inside", "Tr0ub4dor&3", "password r0ub4dor&3 rejected", "password " + h + " rejected"},
      {"all but the first and the last", "Tr0ub4dor&3", "pw 'r0ub4dor&' bad", "pw '" + h + "' bad"},
      {"all but the last two", "Tr0ub4dor&3", "pw Tr0ub4dor bad", "pw " + h + " bad"},
      {"cut with three dots", "Tr0ub4dor&3", "password Tr0ub4d... rejected", "password " + h + "... rejected"},
      {"the last half after three dots", "Tr0ub4dor&3", "was ...b4dor&3", "was ..." + h},
      // UTF-16, as a Windows program writes it.
      {"UTF-16LE hex", "pg!1", "bytes 7000670021003100 end", "bytes " + h + " end"},
      {"UTF-16LE base64", "pg!1", "b64 cABnACEAMQA= end", "b64 " + h + " end"},
      {"UTF-16LE base64", "Tr0ub4dor&3", "t=VAByADAAdQBiADQAZABvAHIAJgAzAA==", "t=" + h},
      {"UTF-16BE hex", "Tr0ub4dor&3", "0054007200300075006200340064006F007200260033", h},
      {"UTF-16LE base64 with the login", "Tr0ub4dor&3", "Basic cQBlAGwAXwByAG8AYQBkADoAVAByADAAdQBiADQAZABvAHIAJgAzAA==",
       "Basic " + h},
      {"Cyrillic, UTF-16LE hex", "пароль-Секрет9", "x 3f04300440043e043b044c042d00210435043a044004350442043900 y", "x " + h + " y"},
      {"Cyrillic, UTF-16LE base64", "пароль-Секрет9", "PwQwBEAEPgQ7BEwELQAhBDUEOgRABDUEQgQ5AA==", h},
      // UTF-16 bytes as they stand in a line of 8-bit text, at either offset.
      {"UTF-16LE bytes at an odd offset", "Tr0ub4dor&3", std::string("ERR: ") + remasker::utf16_bytes("Tr0ub4dor&3", false) + " end",
       "ERR: " + remasker::utf16_bytes(h, false) + " end"},
      // An ASCII secret's two orders are one text but for the outer NUL.
      {"UTF-16BE bytes at an even offset", "Tr0ub4dor&3", std::string("ERR:") + remasker::utf16_bytes("Tr0ub4dor&3", true) + " end",
       std::string("ERR:") + '\0' + remasker::utf16_unread(h, false) + " end"},
      {"UTF-16BE bytes, a non-ASCII last", "Tr0ub4dor&ж", "x" + remasker::utf16_bytes("Tr0ub4dor&ж", true),
       "x" + remasker::utf16_bytes(h, true)},
      {"Cyrillic UTF-16LE bytes", "пароль-Секрет9", "x " + remasker::utf16_bytes("пароль-Секрет9", false),
       "x " + remasker::utf16_bytes(h, false)},
      {"short, UTF-16LE bytes", "pg!1", "ab" + remasker::utf16_bytes("pg!1", false) + "c", "ab" + remasker::utf16_bytes(h, false) + "c"},
      // Blanks that are no ASCII ones.
      {"split by a no-break space", "Tr0ub4dor&3", "pw Tr0ub4\u00A0dor&3 bad", "pw " + h + " bad"},
      {"split by a narrow no-break space", "Tr0ub4dor&3", "pw Tr0ub4\u202Fdor&3 bad", "pw " + h + " bad"},
      {"split by a zero-width space", "Tr0ub4dor&3", "pw Tr0\u200Bub4dor&3 bad", "pw " + h + " bad"},
      {"short, split by a no-break space", "pg!1", "pw: pg\u00A0!1", "pw: " + h},
      // Spread with one character on a side of the blank, ASCII around it.
      {"split after its first character", "Tr0ub4dor&3", "pw=T r0ub4dor&3;", "pw=" + h + ";"},
      {"split before its last character", "Tr0ub4dor&3", "pw=Tr0ub4dor& 3;", "pw=" + h + ";"},
      {"short, split in three", "pg!1", "pw=p g! 1;", "pw=" + h + ";"},
      // Spread, with characters above ASCII on either side of the blank.
      {"Cyrillic, split in capitals", "пароль-Секрет9", "pw ПАРОЛЬ-СЕК РЕТ9 bad", "pw " + h + " bad"},
      {"Cyrillic, split before a digit", "пароль-Секрет9", "pw пароль-Секрет\u00A09 bad", "pw " + h + " bad"},
      {"split beside a three-byte character", "€uro-Pass1", "pw € uro-Pass1 bad", "pw " + h + " bad"},
      // Hex as dumps and escapes write bytes, and the bytes of a Russian
      // code page, encoded or read in another page.
      {"hex with colons", "Tr0ub4dor&3", "b=54:72:30:75:62:34:64:6F:72:26:33.", "b=" + h + "."},
      {"\\x escapes", "Tr0ub4dor&3", "b=\\x54\\x72\\x30\\x75\\x62\\x34\\x64\\x6f\\x72\\x26\\x33.", "b=" + h + "."},
      {"Windows-1251 hex", "Жук2024Крот", "x c6f3ea32303234caf0eef2 y", "x " + h + " y"},
      {"Windows-1251 base64", "Жук2024Крот", "x xvPqMjAyNMrw7vI= y", "x " + h + " y"},
      {"Windows-1251 percent-escaped", "Жук2024Крот", "x=%C6%F3%EA2024%CA%F0%EE%F2&y", "x=" + h + "&y"},
      {"KOI8-R hex with blanks", "Жук2024Крот", "x F6 D5 CB 32 30 32 34 EB D2 CF D4 y", "x " + h + " y"},
      {"hex as a C array", "Жук2024Крот", "pw=<0xc6, 0xf3, 0xea, 0x32, 0x30, 0x32, 0x34, 0xca, 0xf0, 0xee, 0xf2>", "pw=<" + h + ">"},
      {"hex with two separators and prefixes", "Tr0ub4dor&3", "b={0X54;-0X72;-0X30;-0X75;-0X62;-0X34;-0X64;-0X6F;-0X72;-0X26;-0X33}",
       "b={" + h + "}"},
      {"UTF-8 read as Windows-1251", "Жук2024Крот", "x Р–СѓРє2024РљСЂРѕС‚ y", "x " + h + " y"},
      {"CP866 read as Windows-1251", "Жук2024Крот", "x †гЄ2024Ља®в y", "x " + h + " y"},
      // Inside a longer base64 text, off the three-byte grid: "u=q;pw=<secret>;".
      {"inside longer base64", "Tr0ub4dor&3", "dT1xO3B3PVRyMHViNGRvciYzOw==", "dT1xO3B3PV" + h + "Ow=="},
  });
}

// A secret of fewer than ten letters and digits counts where no letter or
// digit touches it, whatever punctuation does; a longer one, or one with a
// character of another kind, wherever it stands.
TEST(RemaskSecret, WhatStandsBesideASecretDecides) {
  const std::string h = kHidden;
  std::vector<SecretCase> cases;
  for (const char* mark : {".", "!", "?", "…", "/", "@", "&", "|", "-", "_"}) {
    cases.push_back({mark, "ab1c", std::string("text ab1c") + mark + " end", "text " + h + mark + " end"});
  }
  cases.push_back({"dashes", "ab1c", "text —ab1c— end", "text —" + h + "— end"});
  cases.push_back({"stars", "ab1c", "text *ab1c* end", "text *" + h + "* end"});
  cases.push_back({"inside a word", "ab1c", "cab1c ab1c2", "cab1c ab1c2"});
  for (const char* text : {"server: PostgreSQL 15.4", "see postgresql.conf", "[postgres] wrote", "user \"postgres\""}) {
    const std::string expected = std::string_view(text).ends_with("\"postgres\"") ? "user \"" + h + "\""
                                 : std::string_view(text).starts_with("[")          ? "[" + h + "] wrote"
                                                                                    : text;
    cases.push_back({text, "postgres", text, expected});
  }
  cases.push_back({"digits", "123456", "rows=1234567 of 9123456, 123456 left", "rows=1234567 of 9123456, " + h + " left"});
  cases.push_back({"letters", "account", "Database=accounting; pw=account", "Database=accounting; pw=" + h});
  cases.push_back({"Cyrillic letters", "Секретик", "секретики и СЕКРЕТИК", "секретики и " + h});
  cases.push_back({"letters, cut", "postgresql", "postgresq…; …ostgresql; PostgreSQL1", h + "…; …" + h + "; " + h + "1"});
  cases.push_back({"letters, a cut inside a word", "postgresql", "apostgresq", "apostgresq"});
  cases.push_back({"mixed, glued", "pg-admin", "(pg-admin) xpg-adminx", "(" + h + ") x" + h + "x"});
  // A line of a secret split over lines is judged as itself.
  cases.push_back({"a short line of a longer secret", "ab\ncd1234", "about ab, xcd1234", "about " + h + ", x" + h});
  expect_hidden(cases);
}

// Everyday words hold runs of a secret (a password like "server12" holds
// "server"): a secret and each of its runs count only as a word of their
// own, and a run of letters only or digits only only where a cut mark tells
// that it was cut. The server's words thus come back whole.
TEST(RemaskSecret, TheRunsOfASecretHideOnlyWhereTheyStandAsItsCut) {
  const std::string h = kHidden;
  const std::vector<std::string> words = {
      "Microsoft SQL Server 2019",
      "could not connect to server: Connection refused",
      "FATAL: password authentication failed for user",
      "postgres=# select",
      "server123",
      "rows=1234567",
      "rows=1234567 of 123456, 2345678 and 234567",
      "pw=xserver1 pw=erver12x",
  };
  std::vector<SecretCase> cases;
  for (const char* secret : {"server12", "password1", "postgres1", "12345678"}) {
    for (const std::string& text : words) cases.push_back({"a server's words", secret, text, text});
  }
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
           {"pw=server1…", "pw=" + h + "…"},
           {"pw=erver12", "pw=" + h},
           {"pw=server…", "pw=" + h + "…"},
           {"pw=server... next", "pw=" + h + "... next"},
           {"pw=…erver1 end", "pw=…" + h + " end"},
           {"pw=(server12)", "pw=(" + h + ")"},
           {"pw=server12", "pw=" + h},
       }) {
    cases.push_back({"a cut of it", "server12", text, expected});
  }
  cases.push_back({"digits, cut", "12345678", "pw=123456… pw=…345678 pw=…234567…", "pw=" + h + "… pw=…" + h + " pw=…" + h + "…"});
  cases.push_back({"letters, cut", "password1", "pw=password…", "pw=" + h + "…"});
  expect_hidden(cases);
}

TEST(RemaskSecret, AnotherValueIsNeverFoundSpreadOverBlanks) {
  const auto built = remasker::build({{kHidden, "Tr0ub4dor&3"}, {"host_00000001", "srv-main"}}, {}, 6);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(remasker::replace(*built, "srv-main and srv - main"), "host_00000001 and srv - main");
}

// What a masked dump still shows of the bytes it printed, offsets and
// placeholders aside: with NUL bytes around the secret, only zeros, dots,
// blanks and the layouts' own marks.
std::string shown_bytes(std::string_view dump) {
  std::string shown;
  std::size_t at = 0;
  for (std::size_t line = 0; line < dump.size(); line = at + 1) {
    at = std::min(dump.find('\n', line), dump.size());
    std::string rest(dump.substr(line, at - line));
    rest.erase(0, rest.find_first_of(" :"));
    for (std::size_t p = rest.find(kHidden); p != std::string::npos; p = rest.find(kHidden)) rest.erase(p, kHidden.size());
    for (const char c : rest) {
      if (std::string_view("0 .|:").find(c) == std::string_view::npos) shown += c;
    }
  }
  return shown;
}

// Dumps of a buffer holding a stored secret at every offset of a line, in
// its UTF-8 and its UTF-16LE bytes: wherever the lines cut it, no digit
// and no character of it is left in either column.
TEST(RemaskSecret, ASecretInAHexDumpIsHiddenInBothColumnsOfEveryLineItTouches) {
  using qel_fakes::mcp_server::DumpLayout;
  const std::vector<std::string> secrets = {"Qw7z", "Kx7mQ2p", "Kx7mQ2pLw9Rt"};
  std::vector<RemaskPair> pairs;
  for (const std::string& secret : secrets) pairs.push_back({kHidden, secret});
  const auto built = remasker::build(pairs, {}, remasker::kWholeWordBelow);
  ASSERT_TRUE(built.has_value());
  for (const std::string& secret : secrets) {
    for (const std::string& bytes : {secret, qel_fakes::mcp_server::utf16le_of(secret)}) {
      for (std::size_t offset = 0; offset < 16; ++offset) {
        const std::string buffer = std::string(offset, '\0') + bytes + std::string(24, '\0');
        for (const DumpLayout layout : {DumpLayout::HexdumpC, DumpLayout::Xxd, DumpLayout::OdX}) {
          const std::string dump = qel_fakes::mcp_server::hex_dump(buffer, layout);
          const std::string masked = remasker::replace(*built, "dump:\n" + dump);
          EXPECT_EQ(shown_bytes(masked.substr(6)), "") << secret << " at " << offset << ":\n" << dump << "\n" << masked;
        }
      }
    }
  }
}

// A secret of eight characters or more is hidden inside a longer run of hex
// digits; a shorter one's hex, like that of dates, times and hashes, only as
// a whole token.
TEST(RemaskSecret, ALongSecretsHexIsHiddenInsideALongerRunAndAShortOnesIsNot) {
  const std::string h = kHidden;
  const std::string run_head(96, 'a');
  const std::string run_tail = std::string(80, '7') + "0";
  const std::string long_hex = "4b78376d5132704c77395274";
  const std::string qw7z = "5177377a";
  expect_hidden({
      {"bytea", "Kx7mQ2pLw9Rt", "\\x" + run_head + long_hex + run_tail, "\\x" + run_head + h + run_tail},
      {"SQL Server", "Kx7mQ2pLw9Rt", "0x" + run_head + "4B78376D5132704C77395274" + run_tail, "0x" + run_head + h + run_tail},
      {"a short one's", "Qw7z", "\\x00" + qw7z + "00 " + qw7z, "\\x00" + qw7z + "00 " + h},
      {"hashes, dates and times", "Qw7z", "md5 " + qw7z + qw7z + qw7z + qw7z + " at 2024-12-31 23:59:01",
       "md5 " + qw7z + qw7z + qw7z + qw7z + " at 2024-12-31 23:59:01"},
  });
}

// Real tools' dumps of buffers holding a stored secret at every offset of
// a line: however their lines cut it, the masked dump shows no run of more
// than half the secret in any column; dumps without a secret stay as they
// are, and a hex run that is no dump keeps its own rule.
namespace fakes = qel_fakes::mcp_server;

std::vector<std::string> secrets_of(const std::vector<fakes::DumpCase>& cases) {
  std::vector<std::string> secrets;
  for (const fakes::DumpCase& c : cases) {
    if (!c.secret.empty() && std::ranges::find(secrets, c.secret) == secrets.end()) secrets.push_back(c.secret);
  }
  return secrets;
}

Remasker hiding(const std::vector<std::string>& secrets) {
  std::vector<RemaskPair> pairs;
  for (const std::string& secret : secrets) pairs.push_back({kHidden, secret});
  auto built = remasker::build(pairs, {}, remasker::kWholeWordBelow);
  EXPECT_TRUE(built.has_value());
  return std::move(*built);
}

TEST(RemaskDump, EveryToolsDumpOfASecretShowsNoRunOfMoreThanHalfOfIt) {
  for (const std::string& file : fakes::secret_dump_files()) {
    const std::vector<fakes::DumpCase> cases = fakes::dump_cases(fakes::dump_folder() / file);
    ASSERT_FALSE(cases.empty()) << file;
    const Remasker remasker = hiding(secrets_of(cases));
    const std::string tool = file.substr(0, file.size() - 4);
    for (const fakes::DumpCase& c : cases) {
      ASSERT_EQ(fakes::longest_shown_run(tool, c.dump, c.secret), c.secret.size()) << "read unmasked: " << c.title;
      // Base64 64 characters wide is also a PEM body between its armour lines.
      for (const std::string& text : {c.dump, "-----BEGIN DATA-----\n" + c.dump + "-----END DATA-----\n"}) {
        const std::string masked = remasker::replace(remasker, text);
        EXPECT_LE(fakes::longest_shown_run(tool, masked, c.secret), c.secret.size() / 2)
            << file << ": " << c.title << "\n" << text << "\n" << masked;
      }
    }
  }
}

// The same dumps as a program logs them, a prefix before each line: the
// prefix comes back as written and the rest is read as the dump.
TEST(RemaskDump, ADumpAfterAPrefixIsReadAsTheDumpAndThePrefixStays) {
  for (const std::string& file : fakes::secret_dump_files()) {
    const std::vector<fakes::DumpCase> cases = fakes::dump_cases(fakes::dump_folder() / file);
    const Remasker remasker = hiding(secrets_of(cases));
    const std::string tool = file.substr(0, file.size() - 4);
    for (const std::string& prefix : fakes::line_prefixes()) {
      for (const fakes::DumpCase& c : cases) {
        const std::string masked = remasker::replace(remasker, fakes::prefixed(c.dump, prefix));
        const std::optional<std::string> dump = fakes::unprefixed(masked, prefix);
        ASSERT_TRUE(dump.has_value()) << "the prefix is kept: " << file << ": " << c.title << "\n" << masked;
        EXPECT_LE(fakes::longest_shown_run(tool, *dump, c.secret), c.secret.size() / 2)
            << file << " after \"" << prefix << "\": " << c.title << "\n" << masked;
      }
    }
  }
}

// Each line of a dump masked alone, as a relay that cannot wait for the
// next one masks it, or as one line of a dump stands in a log's property:
// the piece of a secret it begins or ends, from four bytes on, and any run
// of eight, are hidden in both columns. A line of "xxd -p" or base64 alone
// is no dump (a hex run, a word): the relay masks it after its dump's line
// before.
TEST(RemaskDump, ALineOfADumpMaskedAloneShowsNoMoreThanThreeOfASecret) {
  for (const std::string& file : fakes::secret_dump_files()) {
    const std::string tool = file.substr(0, file.size() - 4);
    if (tool == "xxd-p" || tool.find("base64") != std::string::npos) continue;
    const std::vector<fakes::DumpCase> cases = fakes::dump_cases(fakes::dump_folder() / file);
    const Remasker remasker = hiding(secrets_of(cases));
    for (const fakes::DumpCase& c : cases) {
      for (std::size_t at = 0; at < c.dump.size(); at = c.dump.find('\n', at) + 1) {
        const std::string line = c.dump.substr(at, c.dump.find('\n', at) - at);
        for (const std::string& prefix : {std::string(), fakes::line_prefixes().front()}) {
          const std::string masked = remasker::replace(remasker, prefix + line);
          EXPECT_LE(fakes::longest_shown_run(tool, masked.substr(std::min(prefix.size(), masked.size())), c.secret), 3u)
              << file << ": " << c.title << "\n" << line << "\n" << masked;
        }
      }
    }
  }
}

// Random buffers holding a stored secret at a random offset, in every
// layout the program reads, a random prefix before each line, masked whole
// as an answer's text or an event's comment is: no case shows more than
// three of its secret's characters, nor loses a prefix. The seed is fixed;
// QEL_DUMP_PROPERTY_SEED replays the failing case it prints first.
TEST(RemaskDump, RandomDumpsAfterRandomPrefixesShowNoMoreThanThreeOfASecret) {
  constexpr std::size_t kCases = 400;
  const char* given = std::getenv("QEL_DUMP_PROPERTY_SEED");
  const std::uint64_t seed = given != nullptr && *given != '\0' ? std::strtoull(given, nullptr, 10) : 20240521;
  const fakes::RandomDumps drawn = fakes::random_dumps(seed, kCases);
  const std::vector<fakes::RandomDump>& dumps = drawn.dumps;
  const std::vector<std::string>& secrets = drawn.secrets;
  const Remasker remasker = hiding(secrets);
  for (std::size_t n = 0; n < kCases; ++n) {
    const fakes::RandomDump& d = dumps[n];
    std::string written;
    for (std::size_t k = 0; k < d.bodies.size(); ++k) written += d.prefixes[k] + d.bodies[k] + "\n";
    const std::string masked = remasker::replace(remasker, written);
    std::string shown;
    std::size_t k = 0;
    for (std::size_t at = 0; at < masked.size() && k < d.prefixes.size(); at = masked.find('\n', at) + 1, ++k) {
      const std::string line = masked.substr(at, masked.find('\n', at) - at);
      ASSERT_TRUE(line.starts_with(d.prefixes[k])) << "seed " << seed + n << ": the prefix is kept\n" << masked;
      shown += line.substr(d.prefixes[k].size()) + "\n";
    }
    EXPECT_LE(fakes::longest_shown_run(d.tool, shown, d.secret), 3u)
        << "the case of seed " << seed + n << " (QEL_DUMP_PROPERTY_SEED=" << seed + n << "), " << d.tool << ", secret "
        << d.secret << ":\n" << written << "masked:\n" << masked;
  }
}

TEST(RemaskDump, DumpsWithoutASecretComeBackAsTheyAre) {
  const Remasker remasker = hiding({"Zx3c", "Hq6wEr9", "Tr5kLm2Qz", "Vb8nRt3xQw6Z"});
  for (const fakes::DumpCase& c : fakes::dump_cases(fakes::dump_folder() / "keep-ordinary.txt")) {
    for (const std::string& prefix : fakes::line_prefixes()) {
      const std::string text = fakes::prefixed(c.dump, prefix);
      EXPECT_EQ(remasker::replace(remasker, text), text) << c.title << " after \"" << prefix << "\"";
    }
    EXPECT_EQ(remasker::replace(remasker, c.dump), c.dump) << c.title;
  }
}

// One line of plain hex is a hex run, no dump: a short secret's hex inside
// it stays, as inside a bytea value; two lines of one width are a dump.
TEST(RemaskDump, OneLineOfHexIsARunAndTwoLinesOfOneWidthADump) {
  const Remasker remasker = hiding({"Qw7z"});
  const std::string run = "00112233445566775177377a8899aabbccddeeff0011223344556677";
  EXPECT_EQ(remasker::replace(remasker, run + "\n"), run + "\n");
  const std::string first = "001122334455667788990011223344556677889900112233445566775177";
  const std::string masked = remasker::replace(remasker, first + "\n377a00\n");
  EXPECT_EQ(masked, first.substr(0, 56) + kHidden + "\n" + kHidden + "00\n");
}

TEST(DumpLine, IsAnOffsetWithBytesOrALineOfHexThatIsNoNumber) {
  const struct {
    const char* line;
    bool dump;
  } cases[] = {
      {"00000000  4c 4f 47 49 4e 00 61 64  6d 69 6e 00 5a 78 33 63  |LOGIN.admin.Zx3c|", true},
      {"00000000: 4c4f 4749 4e00 6164 6d69 6e00 5a78 3363  LOGIN.admin.Zx3c", true},
      {"0000060 8685 8887 8a89 8c8b", true},
      {"0000040 205 206 207 210   L  \\0", true},
      {" 4c 4f 47 49", true},
      {"000000 4c 4f 47 49  >LOGI<", true},
      {"  0x4c, 0x4f, 0x47,", true},
      {"85868788898a8b8c8d8e8f90", true},
      {"891234567890123456", false},
      {"89123456789 2024 1230", false},
      {"звоните 8 912 345-67-89", false},
      {"2024-05-21 10:00:00 ERROR", false},
      {"2024-05-21 13:45:07.001 INFO  dump: 00000010  51 32 70 4c 77 39 52 74  00 64 62 30 31 00 00 65  |Q2pLw9Rt.db01..e|", true},
      {"    00000000: 4c4f 4749 4e00 6164 6d69 6e00 5a78 3363  LOGIN.admin.Zx3c", true},
      {"> 4c4f47494e0061646d696e005a7833", true},
      {"\" 4c 4f 47 49", true},
      {"+7 912 345 67 89", false},
  };
  for (const auto& c : cases) EXPECT_EQ(remasker::is_dump_line(c.line), c.dump) << c.line;
}

}  // namespace
}  // namespace qel_exec_core::anonymizer::remasker_secret_test
