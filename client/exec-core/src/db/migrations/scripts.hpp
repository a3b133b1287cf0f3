// The SQL text of each schema migration, one constant per script.
#pragma once

#include <string_view>

namespace qel_exec_core::db::migrations {

// Scripts build on one another, so they must run in number order: kScript18 drops a table
// kScript16 creates, and kScript20 replaces its triggers. These declarations give the constants
// external linkage, which a const at namespace scope otherwise lacks. The views point at string
// literals and stay valid for the whole run.
extern const std::string_view kScript01;
extern const std::string_view kScript02;
extern const std::string_view kScript03;
extern const std::string_view kScript04;
extern const std::string_view kScript05;
extern const std::string_view kScript06;
extern const std::string_view kScript07;
extern const std::string_view kScript08;
extern const std::string_view kScript09;
extern const std::string_view kScript10;
extern const std::string_view kScript11;
extern const std::string_view kScript12;
extern const std::string_view kScript13;
extern const std::string_view kScript14;
extern const std::string_view kScript15;
extern const std::string_view kScript16;
extern const std::string_view kScript17;
extern const std::string_view kScript18;
extern const std::string_view kScript19;
extern const std::string_view kScript20;
extern const std::string_view kScript21;
extern const std::string_view kScript22;

}  // namespace qel_exec_core::db::migrations
