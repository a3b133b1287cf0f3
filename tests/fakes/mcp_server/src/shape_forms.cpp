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

// A token line: its words before and after stay, its prefix may go with
// its body, which is hidden.
ShapeLine token(const std::string& before, const std::string& prefix, const std::string& body, const std::string& after) {
  return {before + prefix + body + after, {before, after}, body};
}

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
  };
}

}  // namespace qel_fakes::mcp_server
