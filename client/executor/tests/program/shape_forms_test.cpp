// The collector's DBMS snapshot failing with secrets known by their shape,
// the MongoDB tools' and the prompts' password places, a Set-Cookie header
// and a password inside brackets, in the server's failure and on its error
// stream: with a stored password of 12 and of 32 characters the server was
// handed and one no store holds, the collector's log and daily file show no
// secret and keep every other word of the lines.
#include <fmt/format.h>

#include <string>
#include <vector>

#include "qel_fakes/shape_forms.hpp"
#include "snapshot_run.hpp"

namespace qel_executor::main::shape_forms {
namespace {

using Json = nlohmann::json;
using qel_fakes::mcp_server::shape_lines;
using qel_fakes::mcp_server::ShapeLine;
using testing::SnapshotCase;
using testing::SnapshotRun;

const std::string kUnstored = "Zq4nW8vBy3Hs";

std::string escaped(const std::string& text) {
  const std::string dumped = Json(text).dump();
  return dumped.substr(1, dumped.size() - 2);
}

TEST(CollectorShapeForms, ShapesPromptsCookiesAndBracketsReachNoFileAndKeepTheirWords) {
  for (const std::string stored : {"Kx7mQ2pLw9Rt", "Vb3nT6yQw8Lm2Zc5Xa9Sd4Fg7Hj1Kp0R"}) {
    SCOPED_TRACE(stored);
    std::string said = "FATAL: the snapshot failed;";
    Json lines = Json::array();
    for (const std::string& secret : {stored, kUnstored}) {
      for (const ShapeLine& line : shape_lines(secret)) {
        said += "\n" + line.line;
        lines.push_back({{"stderr", line.line}});
      }
    }
    SnapshotCase c{"shapes", Json{{"tool_error", said}, {"before", lines}}, "db snapshot failed", stored};
    SnapshotRun run(c);
    ASSERT_TRUE(run.read_until(c.logged)) << run.log();
    ASSERT_TRUE(run.stop().has_value()) << run.log();
    const std::string all = run.log() + run.written_files();
    for (const std::string& secret : {stored, kUnstored}) {
      for (const ShapeLine& line : shape_lines(secret)) {
        for (const std::string& kept : line.kept) {
          EXPECT_TRUE(all.find(kept) != std::string::npos || all.find(escaped(kept)) != std::string::npos)
              << "«" << kept << "» of " << line.line << " not in the logs";
        }
        if (line.hidden.empty()) continue;
        const std::size_t at = all.find(line.hidden);
        EXPECT_EQ(at, std::string::npos) << line.line << " shows in "
                                         << all.substr(at == std::string::npos ? 0 : at - std::min<std::size_t>(at, 200), 400);
      }
      EXPECT_EQ(all.find(secret), std::string::npos) << secret;
    }
  }
}

}  // namespace
}  // namespace qel_executor::main::shape_forms
