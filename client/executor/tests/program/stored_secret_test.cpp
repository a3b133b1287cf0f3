// The collector hides every stored secret from its start: a DBMS snapshot
// failing with a driver's text that quotes a stored password the DBMS
// server was never handed, and its error stream writing that password's
// UTF-16 bytes after ASCII text at an even and an odd byte, leave no form
// of it in the error stream or any file.
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "qel_fakes/quoted_forms.hpp"
#include "snapshot_run.hpp"

namespace qel_executor::main::stored_secret {
namespace {

using Json = nlohmann::json;
using qel_fakes::mcp_server::base64_of;
using testing::SnapshotCase;
using testing::SnapshotRun;

constexpr std::string_view kSaid = "FATAL: could not read the cluster settings;";
const std::string kUnhanded = "Кластер-Пароль-7x";

std::string wide_of(const std::string& text, bool big_endian) {
  std::string wide = qel_fakes::mcp_server::utf16le_of(text);
  if (big_endian) {
    for (std::size_t i = 0; i + 1 < wide.size(); i += 2) std::swap(wide[i], wide[i + 1]);
  }
  return wide;
}

// Written, JSON-escaped, base64, its UTF-16 bytes as they stand and as the
// log escapes their control bytes, and what a reading one byte off spells.
std::vector<std::string> leaked_forms(const std::string& secret) {
  std::vector<std::string> forms = {secret, "ластер-Па", base64_of(secret)};
  for (const bool big_endian : {false, true}) {
    const std::string wide = wide_of(secret, big_endian);
    forms.push_back(wide);
    for (const char* escape : {"\\u{{{:x}}}", "\\u{:04x}"}) {
      std::string escaped;
      for (const char c : wide) {
        const auto byte = static_cast<unsigned char>(c);
        escaped += byte < 0x20 ? fmt::format(fmt::runtime(escape), byte) : std::string(1, c);
      }
      forms.push_back(escaped);
    }
  }
  for (std::size_t i = 0, n = forms.size(); i < n; ++i) {
    const std::string json = Json(forms[i]).dump();
    forms.push_back(json.substr(1, json.size() - 2));
  }
  return forms;
}

TEST(CollectorStoredSecret, AStoredSecretNoServerWasHandedIsHiddenFromTheStart) {
  Json lines = Json::array();
  for (const bool big_endian : {false, true}) {
    for (const char* text : {"ERROR: login ", "ERROR: login"}) {
      std::string hex;
      for (const char byte : std::string(text) + wide_of(kUnhanded, big_endian) + " end\n") {
        hex += fmt::format("{:02x} ", static_cast<unsigned char>(byte));
      }
      lines.push_back({{"stderr_hex", hex}});
    }
  }
  const Json reply{{"tool_error", std::string(kSaid) + " cluster pw=<" + kUnhanded + "> b64=<" + base64_of(kUnhanded) + ">"},
                   {"before", lines}};
  SnapshotCase c{"unhanded", reply, "db snapshot failed"};
  c.unhanded = kUnhanded;
  SnapshotRun run(c);
  ASSERT_TRUE(run.read_until(c.logged)) << run.log();
  ASSERT_TRUE(run.stop().has_value()) << run.log();
  const std::string written = run.log() + run.written_files();
  EXPECT_NE(written.find(kSaid), std::string::npos) << written;
  EXPECT_NE(written.find("ERROR: login"), std::string::npos) << "the error stream was not relayed";
  for (const std::string& form : leaked_forms(kUnhanded)) {
    const auto at = written.find(form);
    EXPECT_EQ(at, std::string::npos) << form << " in " << written.substr(at == std::string::npos ? 0 : written.rfind('\n', at), 400);
  }
}

}  // namespace
}  // namespace qel_executor::main::stored_secret
