// Where the collector's start finds its adapter programs: an interpreter on
// PATH only is found, and only one found nowhere is warned about.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "program.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_executor::main {
namespace {

namespace fs = std::filesystem;
using qel_observability::Level;

// Replaces PATH for the whole process while it lives; nested instances restore it in reverse
// order.
class SearchPath {
 public:
  explicit SearchPath(const std::string& value) {
    // Copied into a string at once, because setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("PATH")) saved_ = old;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~SearchPath() {
    // An empty PATH is put back as empty, and only one that was unset is unset again.
    if (saved_) ::setenv("PATH", saved_->c_str(), 1);
    else ::unsetenv("PATH");
  }
  // A copy would restore PATH a second time, at the wrong moment.
  SearchPath(const SearchPath&) = delete;
  SearchPath& operator=(const SearchPath&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Returns a copy of the first matching event, or nullopt if none was logged.
std::optional<qel_observability::testing::CapturedEvent> python_event(const qel_observability::testing::ScopedCapture& capture) {
  for (const auto& event : capture->events()) {
    if (event.target == "qel_executor" && event.field_text("name") == "python") return event;
  }
  return std::nullopt;
}

TEST(Adapters, AnInterpreterOnThePathIsFoundAndOnlyOneFoundNowhereWarns) {
  qel_platform::testing::TempDir dir{"adapters-"};
  const fs::path interpreter = dir.path() / "python3";
  // The temporary stream closes at the end of this statement, so the script is complete before the
  // search.
  std::ofstream(interpreter) << "#!/bin/sh\n";
  // A file made by ofstream has no execute permission until it is added here.
  fs::permissions(interpreter, fs::perms::owner_all);
  {
    // PATH holds this folder alone, so a python3 installed on the machine can't be the one found.
    SearchPath path(dir.path().string());
    qel_observability::testing::ScopedCapture capture;
    report_adapters(std::nullopt);
    const auto found = python_event(capture);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->level, Level::Info);
    EXPECT_EQ(found->field_text("path"), interpreter.string());
  }
  fs::create_directories(dir.path() / "empty");
  SearchPath path((dir.path() / "empty").string());
  qel_observability::testing::ScopedCapture capture;
  report_adapters(std::nullopt);
  const auto missing = python_event(capture);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->level, Level::Warn);
}

}  // namespace
}  // namespace qel_executor::main
