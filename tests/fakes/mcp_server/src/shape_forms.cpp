#include "qel_fakes/shape_forms.hpp"

#include <string_view>

namespace qel_fakes::mcp_server {

namespace {

// `secret` filled to `length` with characters of no other line's, cut there.
std::string fitted(const std::string& secret, std::size_t length) {
  constexpr std::string_view kFill = "Qm3Xr7TbWc9Nd2Vf8Gh4Jk6Lp5Sz1Yx0";
  std::string out = secret;
  while (out.size() < length) out += kFill.substr(0, length - out.size());
  return out.substr(0, length);
}

std::string hex_of(const std::string& secret, std::size_t length) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; out.size() < length; ++i) {
    const auto byte = static_cast<unsigned char>(secret[i % secret.size()] + i / secret.size());
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out.substr(0, length);
}

// `length` characters of `alphabet`, drawn from the secret's bytes.
std::string spelled(const std::string& secret, std::string_view alphabet, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    out += alphabet[static_cast<unsigned char>(secret[i % secret.size()] + i / secret.size()) % alphabet.size()];
  }
  return out;
}

// A token line: its words before and after stay, its prefix may go with
// its body, which is hidden.
ShapeLine token(const std::string& before, const std::string& prefix, const std::string& body, const std::string& after) {
  return {before + prefix + body + after, {before, after}, body};
}

// A line that holds no token, to come back as written.
ShapeLine prose(const std::string& line) { return {line, {line}, ""}; }

}  // namespace

std::vector<ShapeLine> shape_lines(const std::string& s) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJ" + fitted(s, 20) + "." + fitted(s, 30);
  return {
      token("publish with ", "sk_live_", fitted(s, 24), " refused"),
      token("key ", "rk_live_", fitted(s, 24), " rotated"),
      token("webhook ", "whsec_", fitted(s, 32), " set"),
      token("npm token ", "npm_", fitted(s, 36), " expired"),
      token("upload with ", "pypi-AgEIcHlwaS5vcmc", fitted(s, 60), " failed"),
      token("maps key ", "AIza", fitted(s, 35), " denied"),
      token("Authorization header ", "ya29.", fitted(s, 60), " expired"),
      token("DefaultEndpointsProtocol=https;AccountName=acc1;AccountKey=", "", fitted(s, 86) + "==",
            ";EndpointSuffix=core.windows.net"),
      token("Endpoint=sb://ns1.servicebus.windows.net/;SharedAccessKeyName=Root;SharedAccessKey=", "", fitted(s, 43) + "=",
            " refused"),
      token("GET https://acc1.blob.core.windows.net/c/b.txt?sv=2022-11-02&sr=b&sig=", "", fitted(s, 43) + "%3D",
            "&se=2026-01-01 403"),
      token("BlobEndpoint=https://acc1.blob.core.windows.net/;SharedAccessSignature=sv=2022-11-02&ss=b&sig=", "",
            fitted(s, 43) + "=", " failed"),
      token("mail key ", "SG.", fitted(s, 22) + "." + fitted(s, 43), " rejected"),
      token("mailgun ", "key-", hex_of(s, 32), " revoked"),
      token("twilio ", "SK", hex_of(s, 32), " used"),
      token("POST https://hooks.slack.com/services/T0123ABCD/B0456EFGH/", "", fitted(s, 24), " returned 404"),
      token("GET https://api.telegram.org/bot", "7123456789:AA", fitted(s, 33), "/sendMessage 401"),
      token("bot token ", "7123456789:AA", fitted(s, 33), " rejected"),
      token("hub ", "hf_", fitted(s, 34), " ok"),
      token("doctl ", "dop_v1_", hex_of(s, 64), " ok"),
      token("shop ", "shpat_", hex_of(s, 32), " ok"),
      token("yandex ", "y0_", fitted(s, 55), " ok"),
      token("iam ", "t1.", fitted(s, 40) + "." + fitted(s, 86), " ok"),
      token("claude ", "sk-ant-api03-", fitted(s, 93) + "AA", " ok"),
      token("oauth client ", "GOCSPX-", fitted(s, 28), " saved"),
      token("openai ", "sk-proj-", fitted(s, 74) + "T3BlbkFJ" + fitted(s, 74), " quota"),
      token("vault ", "hvs.", fitted(s, 95), " ok"),
      token("docker hub ", "dckr_pat_", fitted(s, 27), " done"),
      token("grafana ", "glsa_", fitted(s, 32) + "_" + hex_of(s, 8), " ok"),
      token("grafana cloud ", "glc_", fitted(s, 80) + "==", " ok"),
      token("databricks ", "dapi", hex_of(s, 32), " ok"),
      token("newrelic ", "NRAK-", spelled(s, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 27), " ok"),
      token("age key ", "AGE-SECRET-KEY-1", spelled(s, "QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L", 58), " ok"),
      token("doppler ", "dp.pt.", fitted(s, 43), " ok"),
      token("sentry ", "sntrys_eyJpYXQiO", fitted(s, 30) + "LCJyZWdpb25fdXJs" + fitted(s, 40) + "_" + fitted(s, 43), " ok"),
      token("square ", "sq0atp-", fitted(s, 22), " ok"),
      token("square secret ", "sq0csp-", fitted(s, 43), " ok"),
      token("shopify secret ", "shpss_", hex_of(s, 32), " ok"),
      token("shopify custom ", "shpca_", hex_of(s, 32), " ok"),
      token("discord bot ", "MTE", fitted(s, 21) + "." + fitted(s, 6) + "." + fitted(s, 38), " ok"),
      token("mailchimp ", "", hex_of(s, 32) + "-us12", " ok"),
      token("linear ", "lin_api_", fitted(s, 40), " ok"),
      token("postman ", "PMAK-", hex_of(s, 24) + "-" + hex_of(s + "x", 34), " ok"),
      token("jira ", "ATATT3", fitted(s, 186), " ok"),
      token("yc api key ", "AQVN", fitted(s, 36), " ok"),
      token("yc static key ", "YCAJ", fitted(s, 21), " ok"),
      token("yc static secret ", "YCN", fitted(s, 37), " ok"),
      token("alibaba ", "LTAI", fitted(s, 20), " ok"),
      token("aws ", "AKIA", spelled(s, "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 16), " ok"),
      token("gitlab ", "glpat-", fitted(s, 40) + "." + hex_of(s, 9), " ok"),
      token("brevo ", "xkeysib-", hex_of(s, 64) + "-" + fitted(s, 16), " ok"),
      token("terraform ", "", fitted(s, 14) + ".atlasv1." + fitted(s, 64), " ok"),
      token("azure app ", "", fitted(s, 3) + "8Q~" + fitted(s, 34), " ok"),
      {"mongosh \"mongodb://db01:27017/app\" -u app -p " + s + " --authenticationDatabase admin",
       {"mongosh \"mongodb://db01:27017/app\" -u ", " -p ", " --authenticationDatabase admin"},
       s},
      {"mongodump -p" + s + " --out /backup", {"mongodump -p", " --out /backup"}, s},
      {"mongorestore --password=" + s + " --drop", {"mongorestore --password=", " --drop"}, s},
      {"Enter new password for user \"app\": " + s, {"Enter new password for user \"", "\": "}, s},
      {"Enter it again: " + s, {"Enter it again: "}, s},
      {"Password for user app: " + s, {"Password for user ", ": "}, s},
      {"Введите пароль: " + s, {"Введите пароль: "}, s},
      {"Set-Cookie: auth=" + jwt + "; Path=/; HttpOnly; Secure", {"Set-Cookie: auth=", "; Path=/; HttpOnly; Secure"},
       jwt},
      {"failed (password=" + s + ") port 5432", {"failed (password=", ") port 5432"}, s},
      {"project keys start with sk-proj-, Vault's with hvs. and Databricks' with dapi; see YCAJ and AQVN",
       {"project keys start with sk-proj-, Vault's with hvs. and Databricks' with dapi; see YCAJ and AQVN"},
       ""},
      // names that start with a shape's prefix but are none of its rule
      prose("deploy xoxb-style-bot-tokens-here now"),
      prose("run github_pat_expiry_notification_job at 03:00"),
      prose("cache key-5d41402abc4b2a76b9719d911017c592 evicted"),
      prose("see sq0atp-rotation-procedure-2027.txt first"),
      prose("example id AKIAIOSFODNN7EXAMPLE from the docs"),
  };
}

}  // namespace qel_fakes::mcp_server
