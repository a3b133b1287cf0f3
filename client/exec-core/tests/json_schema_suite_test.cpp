// Runs the official JSON Schema test suite (draft 2020-12, main folder)
// against our validator. Cases that cannot pass here are listed with a
// reason in json_schema_suite_skips.txt; a listed case that no longer exists
// fails the run, so the list stays honest.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel_base/json.hpp"
#include "qel_exec_core/json_schema.hpp"
#include "qel_platform/testing/source_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qel_exec_core::json_schema::CompileOptions;
using qel_exec_core::json_schema::Json;
using qel_exec_core::json_schema::Validator;

// The suite lies in a folder "shared" beside the source directory, not inside it.
fs::path suite_root() {
  return qel_platform::testing::source_dir() / ".." / "shared" / "testdata" / "json-schema-test-suite";
}
fs::path tests_dir() { return qel_platform::testing::source_dir() / "client" / "exec-core" / "tests"; }

// Binary mode keeps the bytes as they are stored. A file that cannot be opened gives an empty
// text, not an exception.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Uses the project's own parser and throws on a parse error with the path in the message, which
// ends the running test as failed.
Json read_json(const fs::path& path) {
  auto parsed = qel_base::json::parse(read_text(path));
  if (!parsed) throw std::runtime_error(path.string() + ": " + parsed.error().text());
  return *parsed;
}

// The suite's remote documents are served at http://localhost:1234/.
std::optional<Json> load_remote(std::string_view uri) {
  // What follows the prefix is a path under "remotes": a URI ending in "a/b.json" after it is read
  // from remotes/a/b.json. For other URIs, or when no such file exists, the loader answers nullopt
  // instead of throwing.
  constexpr std::string_view prefix = "http://localhost:1234/";
  if (!uri.starts_with(prefix)) return std::nullopt;
  const fs::path path = suite_root() / "remotes" / fs::path(std::string(uri.substr(prefix.size())));
  if (!fs::is_regular_file(path)) return std::nullopt;
  return read_json(path);
}

// Strips blanks but no tabs. For " ab " first is 1 and last is 2, so two characters are taken; a
// text of blanks alone has no first and comes back empty.
std::string trim(std::string text) {
  const auto first = text.find_first_not_of(' ');
  const auto last = text.find_last_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Lines "file | group description | test description or * | reason".
struct Skip {
  std::string file, group, test;
  // File and group must agree exactly; "*" is a wildcard just in the test field.
  bool matches(const std::string& f, const std::string& g, const std::string& t) const {
    return file == f && group == g && (test == "*" || test == t);
  }
};

std::vector<Skip> read_skips() {
  std::vector<Skip> skips;
  std::istringstream lines(read_text(tests_dir() / "json_schema_suite_skips.txt"));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    std::vector<std::string> parts;
    std::istringstream fields(line);
    for (std::string part; std::getline(fields, part, '|');) parts.push_back(trim(part));
    // The reason is required but not stored. Since '|' separates the fields, a description that
    // contains one gives too many parts and is refused here as well.
    if (parts.size() != 4 || parts[3].empty()) throw std::runtime_error("malformed skip line: " + line);
    skips.push_back({parts[0], parts[1], parts[2]});
  }
  return skips;
}

// run includes the skipped cases, so failures are run less passed less skipped.
struct Figures {
  int run = 0, passed = 0, skipped = 0;
};

// Does not descend into subfolders. The names are sorted because directory iteration has no
// defined order, and the log should read alike from run to run.
std::vector<std::string> suite_files() {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(suite_root() / "tests" / "draft2020-12")) {
    if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path().filename());
  }
  std::ranges::sort(files);
  return files;
}

TEST(JsonSchemaSuite, EveryCaseOfTheMainFolderPassesOrIsListed) {
  ASSERT_TRUE(fs::is_directory(suite_root())) << suite_root();
  const auto skips = read_skips();
  // Runs parallel to skips, index for index, and records which entries met a case.
  std::vector<bool> skip_used(skips.size(), false);
  Figures figures;
  const CompileOptions options{.loader = load_remote};

  for (const auto& file : suite_files()) {
    // The document read here lives until the loop ends, so the references to names taken from it
    // below stay valid.
    for (const auto& group : read_json(suite_root() / "tests" / "draft2020-12" / file)) {
      const auto& group_name = group.at("description").get_ref<const std::string&>();
      // One validator serves the whole group. A schema that does not compile does not stop the
      // run; each unlisted case of the group is reported instead.
      const auto validator = Validator::compile(group.at("schema"), options);
      for (const auto& test : group.at("tests")) {
        const auto& test_name = test.at("description").get_ref<const std::string&>();
        ++figures.run;
        // Looked up before the validator is examined, so a group whose schema does not compile can
        // be listed too. The first matching entry alone is marked as used: a specific entry placed
        // after a "*" entry for the same group would be reported below as matching no case.
        const auto skip = std::ranges::find_if(skips, [&](const Skip& s) { return s.matches(file, group_name, test_name); });
        if (skip != skips.end()) {
          skip_used[static_cast<std::size_t>(skip - skips.begin())] = true;
          ++figures.skipped;
          continue;
        }
        const std::string name = file + " | " + group_name + " | " + test_name;
        if (!validator) {
          ADD_FAILURE() << name << ": schema does not compile: " << validator.error().message;
          continue;
        }
        const bool expected = test.at("valid").get<bool>();
        const bool valid = validator->is_valid(test.at("data"));
        // Reporting every error must agree with the quick answer.
        const bool reported_none = validator->validate(test.at("data")).empty();
        EXPECT_EQ(valid, expected) << name;
        EXPECT_EQ(reported_none, valid) << name;
        // Repeats the two conditions above because EXPECT_EQ does not tell the caller whether it
        // held.
        if (valid == expected && reported_none == valid) ++figures.passed;
      }
    }
  }
  for (std::size_t i = 0; i < skips.size(); ++i) {
    EXPECT_TRUE(skip_used[i]) << "skip matches no case: " << skips[i].file << " | " << skips[i].group << " | "
                              << skips[i].test;
  }
  std::cout << "JSON Schema suite (draft2020-12): " << figures.run << " cases, " << figures.passed << " passed, "
            << figures.skipped << " skipped\n";
  // Puts the figures into the test report as well as on the console.
  RecordProperty("cases", figures.run);
  RecordProperty("passed", figures.passed);
  RecordProperty("skipped", figures.skipped);
}

}  // namespace
