/*
 * Checks that a lookup by id in a JSON profile ignores blanks around the id and around the stored
 * values. A field that is missing, blank or of the wrong type gives an empty server or no label
 * instead of an error. One table drives both the server and the label lookup, and the entry lookup
 * beneath them is checked on its own.
 */
#include "qel_exec_history/infobase.hpp"

#include <gtest/gtest.h>

namespace qel_exec_history {
namespace {

// The first entry has no id, so finding "ib-1" means stepping past it.
const nlohmann::json kProfile = nlohmann::json::parse(R"({"infobases": [
  {"name": "no id"},
  {"id": " ib-1 ", "name": " Бух 3.0 ", "db_server": " sql01 "},
  {"id": "ib-2", "name": "   "},
  {"id": "ib-3", "name": "zup", "db_server": 5}
]})");

TEST(InfobaseLookup, ByTrimmedId) {
  struct Case {
    std::string id;
    std::string db_server;
    std::optional<InfobaseEntry> label;
  };
  const Case cases[] = {
      {"ib-1", "sql01", InfobaseEntry{"Бух 3.0", "Бух_3_0"}},
      {"  ib-1\t", "sql01", InfobaseEntry{"Бух 3.0", "Бух_3_0"}},
      {"ib-2", "", std::nullopt},                 // a blank name gives no label
      {"ib-3", "", InfobaseEntry{"zup", "zup"}},  // a db_server that is no text
      {"IB-1", "", std::nullopt},                 // letter case counts
      {"ib-9", "", std::nullopt},
      {"  ", "", std::nullopt},                   // a blank id names no infobase
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(infobase_db_server(kProfile, c.id), c.db_server) << "'" << c.id << "'";
    EXPECT_EQ(infobase_label_of(kProfile, c.id), c.label) << "'" << c.id << "'";
  }
  // A blank id gives null, and so does a profile of the wrong shape: an array at the top, or
  // "infobases" holding text.
  EXPECT_EQ(infobase_entry(kProfile, " "), nullptr);
  EXPECT_EQ(infobase_entry(nlohmann::json::array(), "ib-1"), nullptr);
  EXPECT_EQ(infobase_entry(nlohmann::json{{"infobases", "x"}}, "ib-1"), nullptr);
}

}  // namespace
}  // namespace qel_exec_history
