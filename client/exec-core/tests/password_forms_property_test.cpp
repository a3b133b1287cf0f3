// Each row of the password forms table alone on a line, its key in a random
// letter case, random words before and after it and a random secret of the
// row's shape, through the mask of every road: an answer's free text, the
// strings of a result and the isError and JSON-RPC texts, the log lines of
// the error stream and the daily file, and the logging layers' own mask.
// The secret is hidden and every other word stays as written. A failure
// prints its seed and text, to be replayed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <qel_base/regex.hpp>
#include <qel_observability/log_mask.hpp>

#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_core/anonymizer/apply_masks_text.hpp"
#include "qel_exec_core/anonymizer/category.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
using Random = std::mt19937;

std::string drawn(Random& random, std::string_view alphabet, std::size_t length) {
  std::string out;
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  for (std::size_t i = 0; i < length; ++i) out += alphabet[pick(random)];
  return out;
}

constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kUpperAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

using Shape = std::function<std::string(Random&)>;

// A password of 12 to 32 characters a command line takes as one word.
Shape password() {
  return [](Random& random) {
    const std::size_t length = std::uniform_int_distribution<std::size_t>(12, 32)(random);
    std::string out = drawn(random, kAlnum, 1) + drawn(random, "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789!~*-_", length - 2);
    return out + drawn(random, kAlnum, 1);
  };
}

Shape prefixed(std::string prefix, std::string_view alphabet, std::size_t length) {
  return [prefix = std::move(prefix), alphabet, length](Random& random) { return prefix + drawn(random, alphabet, length); };
}

// A row as written: «…» marks the key, whose letters take a random case;
// {s} the secret, {u} a login, which may come back as a user's pseudonym;
// `to_end`: a cookie line, hidden to its end, takes no words after it.
struct Row {
  std::string line;
  Shape secret;
  bool to_end = false;
};

std::vector<Row> rows() {
  const Shape pw = password();
  return {
      {"«mysqldump» --single-transaction -p{s} buh", pw},
      {"«mongosh» --quiet -u {u} -p {s} --authenticationDatabase admin", pw},
      {"«mongodump» -p{s} --out /backup", pw},
      {"«mongorestore» --password {s} --drop", pw},
      {"«mongoexport» --password={s} --collection=docs", pw},
      {"«docker login» -p {s} registry.corp.local", pw},
      {"«sqlcmd» -Q x -P {s}", pw},
      {"«ldapsearch» -x -w {s} -b dc=corp", pw},
      {"«redis-cli» -a {s} PING", pw},
      {"«schtasks» /Create /RP {s} /TN backup", pw},
      {"keytool -list «-storepass» {s}", pw},
      {"«smbclient» -N -U {u}%{s}", pw},
      {"«curl» -s -u {u}:{s} -X GET", pw},
      {"«sqlplus» {u}/{s}@db01", pw},
      {"«htpasswd» -b /etc/nginx/.htpasswd {u} {s}", pw},
      {"«net user» {u} {s} /add", pw},
      {"db01:5432:buh:{u}:{s}", pw},
      {"«machine» db01 «login» {u} «password» {s}", pw},
      {"$p = «ConvertTo-SecureString» '{s}' -AsPlainText -Force", pw},
      {"ALTER ROLE {u} WITH «PASSWORD» '{s}';", pw},
      {"«Enter new password for user» \"{u}\": {s}", pw},
      {"«Enter it again»: {s}", pw},
      {"«Password for user» {u}: {s}", pw},
      {"«Введите пароль»: {s}", pw},
      {"«пароль пользователя» {u}: {s}", pw},
      {"«Authorization»: {s}", [pw](Random& random) { return "Bearer " + pw(random); }},
      {"«Cookie»: session={s}; lang=ru", pw, true},
      {"«Set-Cookie»: auth={s}; Path=/; HttpOnly; Secure", pw},
      {"«access_token»={s}&token_type=bearer", pw},
      {"«api_key»: {s}", pw},
      {"«DB_PASS»=\"{s}\"", pw},
      {"«$pw» = '{s}'", pw},
      {"failed («password»={s}) port 5432", pw},
      {"{s}", prefixed("ghp_", kAlnum, 36)},
      {"{s}", prefixed("github_pat_", kAlnum, 82)},
      {"{s}", prefixed("glpat-", kUrlSafe, 20)},
      {"{s}", [](Random& r) { return "xoxb-" + drawn(r, "0123456789", 12) + "-" + drawn(r, "0123456789", 12) + drawn(r, kAlnum, 24); }},
      {"{s}", [](Random& r) { return "xoxp-" + drawn(r, "0123456789", 11) + "-" + drawn(r, "0123456789", 11) + "-" +
                                     drawn(r, "0123456789", 12) + "-" + drawn(r, kAlnum, 32); }},
      {"{s}", [](Random& r) { return "xapp-1-A" + drawn(r, kUpperAlnum, 10) + "-" + drawn(r, "0123456789", 13) + "-" + drawn(r, kHex, 64); }},
      {"{s}", prefixed("sk_live_", kAlnum, 24)},
      {"{s}", prefixed("rk_live_", kAlnum, 24)},
      {"{s}", prefixed("whsec_", kAlnum, 32)},
      {"{s}", prefixed("npm_", kAlnum, 36)},
      {"{s}", prefixed("pypi-AgEIcHlwaS5vcmc", kUrlSafe, 60)},
      {"{s}", prefixed("hf_", kAlnum, 34)},
      {"{s}", prefixed("AIza", kUrlSafe, 35)},
      {"{s}", prefixed("ya29.", kUrlSafe, 60)},
      {"{s}", [](Random& r) { return "SG." + drawn(r, kUrlSafe, 22) + "." + drawn(r, kUrlSafe, 43); }},
      {"«mailgun» api {s}", prefixed("key-", kHex, 32)},
      {"{s}", prefixed("SK", kHex, 32)},
      {"{s}", prefixed("dop_v1_", kHex, 64)},
      {"{s}", prefixed("shpat_", kHex, 32)},
      {"{s}", [](Random& r) { return "sk-ant-api03-" + drawn(r, kUrlSafe, 93) + "AA"; }},
      {"{s}", prefixed("y0_", kUrlSafe, 55)},
      {"{s}", [](Random& r) { return "t1." + drawn(r, kUrlSafe, 40) + "." + drawn(r, kUrlSafe, 86); }},
      {"{s}", [](Random& r) { return "eyJ" + drawn(r, kUrlSafe, 20) + ".eyJ" + drawn(r, kUrlSafe, 20) + "." + drawn(r, kUrlSafe, 30); }},
      {"{s}", prefixed("GOCSPX-", kUrlSafe, 28)},
      {"{s}", [](Random& r) { return "sk-proj-" + drawn(r, kUrlSafe, 74) + "T3BlbkFJ" + drawn(r, kUrlSafe, 74); }},
      {"{s}", [](Random& r) { return "sk-" + drawn(r, kAlnum, 20) + "T3BlbkFJ" + drawn(r, kAlnum, 20); }},
      {"{s}", prefixed("hvs.", kUrlSafe, 95)},
      {"{s}", prefixed("dckr_pat_", kUrlSafe, 27)},
      {"{s}", [](Random& r) { return "glsa_" + drawn(r, kAlnum, 32) + "_" + drawn(r, kHex, 8); }},
      {"{s}", prefixed("glc_", kBase64, 120)},
      {"{s}", prefixed("dapi", kHex, 32)},
      {"{s}", prefixed("NRAK-", kUpperAlnum, 27)},
      {"{s}", prefixed("AGE-SECRET-KEY-1", "QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L", 58)},
      {"{s}", prefixed("dp.pt.", kAlnum, 43)},
      {"{s}", [](Random& r) {
         return "sntrys_eyJpYXQiO" + drawn(r, kBase64, 30) + "LCJyZWdpb25fdXJs" + drawn(r, kBase64, 40) + "_" + drawn(r, kBase64, 43);
       }},
      {"{s}", prefixed("sq0atp-", kUrlSafe, 22)},
      {"{s}", prefixed("sq0csp-", kUrlSafe, 43)},
      {"{s}", prefixed("shpss_", kHex, 32)},
      {"{s}", prefixed("shpca_", kHex, 32)},
      {"{s}", [](Random& r) {
         return "MTE" + drawn(r, kUrlSafe, 21) + "." + drawn(r, kUrlSafe, 6) + "." + drawn(r, kUrlSafe, 38);
       }},
      {"«mailchimp»: {s}", [](Random& r) { return drawn(r, kHex, 32) + "-us" + drawn(r, "123456789", 1) + drawn(r, "0123456789", 1); }},
      {"{s}", prefixed("lin_api_", kAlnum, 40)},
      {"{s}", [](Random& r) { return "PMAK-" + drawn(r, kHex, 24) + "-" + drawn(r, kHex, 34); }},
      {"{s}", prefixed("ATATT3", kUrlSafe, 186)},
      {"{s}", prefixed("AQVN", kUrlSafe, 36)},
      {"{s}", prefixed("YCAJ", kUrlSafe, 21)},
      {"{s}", prefixed("YCN", kUrlSafe, 37)},
      {"{s}", prefixed("LTAI", kAlnum, 20)},
      {"{s}", prefixed("AKIA", "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 16)},
      {"{s}", [](Random& r) { return drawn(r, kAlnum, 3) + "8Q~" + drawn(r, kAlnum, 34); }},
      {"{s}", [](Random& r) { return "glpat-" + drawn(r, kUrlSafe, 40) + "." + drawn(r, kHex, 9); }},
      {"{s}", [](Random& r) { return "xkeysib-" + drawn(r, kHex, 64) + "-" + drawn(r, kAlnum, 16); }},
      {"{s}", [](Random& r) { return drawn(r, kAlnum, 14) + ".atlasv1." + drawn(r, kUrlSafe, 64); }},
      {"{s}", [](Random& r) { return drawn(r, kAlnum, 6) + "_" + drawn(r, kAlnum, 29) + "_mmk"; }},
      {"{s}", prefixed("sk_test_", kAlnum, 24)},
      {"{s}", prefixed("pplx-", kAlnum, 48)},
      {"{s}", prefixed("ntn_", "0123456789", 46)},
      {"{s}", prefixed("API-", kUpperAlnum, 26)},
      {"{s}", prefixed("ZXlKaGJHY2lPaU", kBase64, 60)},
      {"POST https://hooks.slack.com/workflows/{s} failed", prefixed("", kAlnum, 48)},
      {"POST https://corp.webhook.office.com/webhookb2/0a1b2c3d-0a1b-0a1b-0a1b-0a1b2c3d4e5f@0a1b2c3d-0a1b-0a1b-0a1b-0a1b2c3d4e5f/"
       "IncomingWebhook/{s} 400",
       [](Random& r) { return drawn(r, kHex, 32) + "/" + drawn(r, kHex, 8) + "-1a2b-3c4d-5e6f-" + drawn(r, kHex, 12); }},
      {"request with _gitlab_session={s} refused", prefixed("", kHex, 32)},
      {"{s}", [](Random& r) { return "-----BEGIN RSA PRIVATE KEY-----\n" + drawn(r, kBase64, 64) + "\n" + drawn(r, kBase64, 40) + "\n-----END RSA PRIVATE KEY-----"; }},
      {"«Private-Lines»: 2\n{s}\n", [](Random& r) { return drawn(r, kBase64, 64) + "\n" + drawn(r, kBase64, 20) + "=="; }},
      {"DefaultEndpointsProtocol=https;AccountName=acc;«AccountKey»={s};EndpointSuffix=core.windows.net",
       [](Random& r) { return drawn(r, kBase64, 86) + "=="; }},
      {"Endpoint=sb://ns1.servicebus.windows.net/;SharedAccessKeyName=Root;«SharedAccessKey»={s}",
       [](Random& r) { return drawn(r, kBase64, 43) + "="; }},
      {"GET /c/b.txt?sv=2022-11-02&sr=b&«sig»={s}&se=2024-05-21 HTTP/1.1",
       [](Random& r) { return drawn(r, kAlnum, 40) + "%2B" + drawn(r, kAlnum, 2) + "%3D"; }},
      {"BlobEndpoint=https://acc.blob.core.windows.net/;SharedAccessSignature=sv=2022-11-02&ss=b&«sig»={s}",
       [](Random& r) { return drawn(r, kBase64, 43) + "="; }},
      {"POST https://hooks.slack.com/services/T0123ABCD/B0456EFGH/{s} failed", prefixed("", kAlnum, 24)},
      {"GET https://api.telegram.org/«bot»{s}/sendMessage",
       [](Random& r) { return drawn(r, "123456789", 1) + drawn(r, "0123456789", 9) + ":" + drawn(r, kUrlSafe, 35); }},
      {"bot token {s} rejected",
       [](Random& r) { return drawn(r, "123456789", 1) + drawn(r, "0123456789", 8) + ":AA" + drawn(r, kUrlSafe, 33); }},
  };
}

const std::vector<std::string> kWords = {"ERROR:", "at", "12:00:01", "retry", "done", "5432", "ok", "[2]", "(3)",
                                         "connection", "refused", "—", "шаг", "2024-05-21"};

// Each ASCII and Cyrillic letter of `key` in a random case.
std::string random_case(Random& random, std::string_view key) {
  std::string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto byte = static_cast<unsigned char>(key[i]);
    const bool upper = std::bernoulli_distribution(0.5)(random);
    if (byte < 0x80) {
      out += static_cast<char>(upper ? std::toupper(byte) : std::tolower(byte));
      continue;
    }
    // A two-byte Cyrillic letter а-я or А-Я.
    char32_t cp = (static_cast<char32_t>(byte & 0x1F) << 6) | (static_cast<unsigned char>(key[i + 1]) & 0x3F);
    ++i;
    if (cp >= 0x430 && cp <= 0x44F && upper) cp -= 0x20;
    if (cp >= 0x410 && cp <= 0x42F && !upper) cp += 0x20;
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

struct Case {
  std::string text;
  std::string secret;
  std::string shape;  // the pattern every road's answer must match
};

const std::string kLogin = "ivanov";

Case make_case(Random& random, const Row& row) {
  using qel_base::regex::Regex;
  Case out;
  out.secret = row.secret(random);
  const std::string hidden = R"((?:['"]?(?:\[скрыто: секрет\]|\*\*\*)['"]?))";
  const std::string login = "(?:" + kLogin + R"(|user_[0-9a-f]{8}|\*\*\*))";
  const auto words = [&](std::size_t at_most) {
    std::string text;
    const std::size_t count = std::uniform_int_distribution<std::size_t>(0, at_most)(random);
    for (std::size_t i = 0; i < count; ++i) text += kWords[std::uniform_int_distribution<std::size_t>(0, kWords.size() - 1)(random)] + " ";
    return text;
  };
  const std::string before = words(3);
  out.text = before;
  out.shape = "^" + Regex::escape(before);
  const std::string& line = row.line;
  std::size_t key_end = 0;  // where the shape stands after the last key
  for (std::size_t i = 0; i < line.size();) {
    if (line.compare(i, 3, "{s}") == 0) {
      out.text += out.secret;
      out.shape += hidden;
      i += 3;
    } else if (line.compare(i, 3, "{u}") == 0) {
      out.text += kLogin;
      out.shape += login;
      i += 3;
    } else if (line.compare(i, 2, "«") == 0) {
      const std::size_t end = line.find("»", i);
      const std::string key = random_case(random, line.substr(i + 2, end - i - 2));
      out.text += key;
      out.shape += Regex::escape(key);
      key_end = out.shape.size();
      i = end + 2;
    } else {
      const std::size_t next = std::min({line.find("{s}", i), line.find("{u}", i), line.find("«", i)});
      const std::string plain = line.substr(i, next - i);
      out.text += plain;
      out.shape += Regex::escape(plain);
      i = next;
    }
  }
  if (row.to_end) {
    // A cookie line's placeholder may reach its end.
    out.shape = "(?:" + out.shape + "$|" + out.shape.substr(0, key_end) + ": " + hidden + "$)";
    return out;
  }
  const std::string after = words(3);
  if (!after.empty()) {
    const std::string tail = " " + after.substr(0, after.size() - 1);
    out.text += tail;
    out.shape += Regex::escape(tail);
  }
  out.shape += "$";
  return out;
}

struct Road {
  const char* name;
  std::function<std::string(std::string_view)> mask;
};

std::vector<Road> roads(const adapter_log_mask::AdapterLogMaskRegistry& logs) {
  return {
      {"an answer's free text", [](std::string_view text) { return apply_masks::mask_text(static_cast<const Remasker*>(nullptr), text); }},
      {"a result's strings, isError and JSON-RPC texts",
       [](std::string_view text) { return apply_masks::mask_known_and_secrets(static_cast<const Remasker*>(nullptr), text); }},
      {"the error stream and the daily file", [&logs](std::string_view text) { return logs.mask_line(text); }},
      {"the logging layers", [](std::string_view text) { return qel_observability::log_mask::mask_message(text); }},
  };
}

TEST(PasswordFormsProperty, EveryRowAloneOnALineIsHiddenOnEveryRoadAndItsOtherWordsStay) {
  constexpr std::uint32_t kSeed = 128'001;
  constexpr int kRounds = 12;
  const std::vector<Row> table = rows();
  adapter_log_mask::AdapterLogMaskRegistry logs;
  const std::vector<Road> every_road = roads(logs);
  for (int n = 0; n < kRounds; ++n) {
    for (std::size_t r = 0; r < table.size(); ++r) {
      const std::uint32_t seed = kSeed + static_cast<std::uint32_t>(n * table.size() + r);
      Random random(seed);
      const Case c = make_case(random, table[r]);
      const auto shape = qel_base::regex::Regex::compile(c.shape);
      ASSERT_TRUE(shape.has_value()) << c.shape;
      for (const Road& road : every_road) {
        const std::string back = road.mask(c.text);
        const auto shaped = shape->find(back);
        if (back.find(c.secret) == std::string::npos && shaped && *shaped) continue;
        ADD_FAILURE() << "seed " << seed << ", row " << r << ", " << road.name << "\n text: " << c.text
                      << "\n back: " << back;
      }
    }
  }
}

}  // namespace

// What only looks like a row comes back as written on every road: a shape's
// prefix alone in prose, a certificate block, a tool's -p with no value, a
// prompt with no answer; a Set-Cookie line keeps its attributes and its
// rest, and a value read up to a stopping character keeps the closing
// bracket it did not open.
TEST(PasswordFormsProperty, WhatOnlyLooksLikeARowStaysAndHiddenValuesKeepTheirLine) {
  const std::string h(kSecretReplacement);
  const std::string certificate =
      "-----BEGIN CERTIFICATE-----\n"
      "MIIBszCCAVmgAwIBAgIUQm9ndXNDZXJ0aWZpY2F0ZUZvclRlc3RzMAoGCCqGSM49\n"
      "BAMCMC8xLTArBgNVBAMMJHRlc3QuY29ycC5sb2NhbCBjZXJ0aWZpY2F0ZSBhdXRo\n"
      "-----END CERTIFICATE-----";
  struct Case {
    std::string text;
    std::string back;  // with the placeholder; "***" on the logging layers
  };
  const std::vector<Case> cases = {
      {"set sk_test_ in the docs and sk_live_ in production", ""},
      {"the key starts with SG. Then comes the rest.", ""},
      {"npm_, pypi-, hf_, dop_v1_, shpat_, y0_, t1. and sk-ant- tokens are documented", ""},
      {"AIza and ya29. are Google's prefixes; whsec_ is Stripe's", ""},
      {certificate, ""},
      {"mongosh --port 27017 -p", ""},
      {"mongodump --host db01 --port 27017 --out /backup", ""},
      {"Enter new password for user \"app\": ", ""},
      {"Enter it again:", ""},
      {"bot started at 12:00:01, see /services/T01/B02", ""},
      {"SKIP 3 tests; key-value store; t1.micro instance", ""},
      {"project keys start with sk-proj- and Vault's with hvs. as its docs say", ""},
      {"dapi is the prefix; glsa_, glc_, GOCSPX-, dckr_pat_, NRAK-, AQVN, YCAJ and YCN too", ""},
      {"build 4f1e0c2a5b6a4c3d8e2f0a1b2c3d4e5f-usage ok; MTU 1500.eth0.up; s.example.com; an API-first design", ""},
      {"GET /x?sig=short&sv=2022-11-02 HTTP/1.1", ""},
      {"Set-Cookie: auth=Zq4nW8vBy3HsKx7m; Path=/; Domain=corp.local; Expires=Wed, 21 Oct 2026 07:28:00 GMT; "
       "Max-Age=3600; HttpOnly; Secure; SameSite=Lax (from the proxy)",
       "Set-Cookie: auth=" + h + "; Path=/; Domain=corp.local; Expires=Wed, 21 Oct 2026 07:28:00 GMT; "
       "Max-Age=3600; HttpOnly; Secure; SameSite=Lax (from the proxy)"},
      {"failed (password=Zq4nW8vBy3Hs) port 5432", "failed (password=" + h + ") port 5432"},
      {"[mysql -pZq4nW8vBy3Hs] exited 1", "[mysql -p" + h + "] exited 1"},
      {"{token=Zq4nW8vBy3Hs} refused", "{token=" + h + "} refused"},
      {"login failed (password=Zq(4)nW8) port 5432", "login failed (password=" + h + ") port 5432"},
  };
  adapter_log_mask::AdapterLogMaskRegistry logs;
  for (const Road& road : roads(logs)) {
    for (const Case& c : cases) {
      std::string wanted = c.back.empty() ? c.text : c.back;
      if (std::string_view(road.name) == "the logging layers") {
        for (std::size_t at = wanted.find(h); at != std::string::npos; at = wanted.find(h, at + 3)) wanted.replace(at, h.size(), "***");
      }
      EXPECT_EQ(road.mask(c.text), wanted) << road.name;
    }
  }
}

namespace {

// A shape row's rule as published: its prefix, the alphabet and least length
// of what follows it, and the greatest length where the rule ends there
// (zero where it gives no end condition, and a longer run is a token too).
struct PublishedShape {
  std::string prefix;
  std::string_view alphabet;
  std::size_t length = 0;
  std::size_t ended_at = 0;
};

const std::vector<PublishedShape> kPublishedShapes = {
    {"ghp_", kAlnum, 36},        {"gho_", kAlnum, 36},          {"github_pat_", kAlnum, 82},
    {"glpat-", kUrlSafe, 20},    {"sk_live_", kAlnum, 10, 99},  {"npm_", kAlnum, 36},
    {"sq0atp-", kUrlSafe, 22, 60}, {"hf_", "abcdefghijklmnopqrstuvwxyz", 34, 34}, {"dop_v1_", kHex, 64},
    {"shpat_", kHex, 32},        {"AIza", kUrlSafe, 35},        {"LTAI", kAlnum, 20, 20},
    {"pplx-", kAlnum, 48},       {"lin_api_", kAlnum, 40},      {"dckr_pat_", kUrlSafe, 27},
    {"GOCSPX-", kUrlSafe, 28},   {"xkeysib-", kHex, 64},        {"pul-", kHex, 40, 40},
};

// An ordinary name that starts with the shape's prefix: shorter than its
// length, or holding a character outside its alphabet within it, or longer
// than a rule that ends allows; with the name of a file or a job after it.
std::string ordinary_name(Random& random, const PublishedShape& shape) {
  const std::size_t kind = std::uniform_int_distribution<std::size_t>(0, shape.ended_at > 0 ? 2 : 1)(random);
  if (kind == 0) {
    const std::size_t length = std::uniform_int_distribution<std::size_t>(1, shape.length - 1)(random);
    return shape.prefix + drawn(random, shape.alphabet, length);
  }
  if (kind == 1) {
    const std::size_t at = std::uniform_int_distribution<std::size_t>(1, shape.length - 1)(random);
    std::string outside;
    for (const char c : std::string_view(".~!")) {
      if (shape.alphabet.find(c) == std::string_view::npos) outside = std::string(1, c);
    }
    return shape.prefix + drawn(random, shape.alphabet, at) + outside + drawn(random, shape.alphabet, shape.length);
  }
  return shape.prefix + drawn(random, shape.alphabet, shape.ended_at + 1 + std::uniform_int_distribution<std::size_t>(0, 8)(random));
}

}  // namespace

// Names that start with a shape's prefix but are no token of its rule (the
// documentation's EXAMPLE ids, Mailgun's "key-" and 32 hex digits where no
// provider is named, a name of letters after Slack's prefix, a file after
// Square's) come back whole on every road. A failure prints its seed.
TEST(PasswordFormsProperty, NamesThatOnlyStartLikeAShapeStayWholeOnEveryRoad) {
  constexpr std::uint32_t kSeed = 141'007;
  constexpr int kRounds = 8;
  adapter_log_mask::AdapterLogMaskRegistry logs;
  const std::vector<Road> every_road = roads(logs);
  const auto check = [&](const std::string& text, std::uint32_t seed) {
    for (const Road& road : every_road) {
      EXPECT_EQ(road.mask(text), text) << "seed " << seed << ", " << road.name;
    }
  };
  for (const std::string& text : {std::string("deploy xoxb-style-bot-tokens-here now"),
                                  std::string("run github_pat_expiry_notification_job at 03:00"),
                                  std::string("see sq0atp-rotation-procedure-2027.txt first"),
                                  std::string("example id AKIAIOSFODNN7EXAMPLE from the docs")}) {
    check(text, 0);
  }
  for (int n = 0; n < kRounds; ++n) {
    for (std::size_t r = 0; r < kPublishedShapes.size(); ++r) {
      const std::uint32_t seed = kSeed + static_cast<std::uint32_t>(n * kPublishedShapes.size() + r);
      Random random(seed);
      check("see " + ordinary_name(random, kPublishedShapes[r]) + " now", seed);
      check("cache key-" + drawn(random, kHex, 32) + " evicted", seed);
    }
  }
}
