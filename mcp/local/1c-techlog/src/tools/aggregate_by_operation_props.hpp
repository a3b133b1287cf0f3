// The twelve properties of a row read straight from its props text, a flat
// JSON object as the index writer stores it: one pass over the text, with no
// document built, instead of a JSON transform in the database.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qel_techlog_server::tools::aggregate_by_operation {

// The twelve properties a row takes, in the order of their slots 1 to 12.
inline constexpr std::array<std::string_view, 12> property_keys = {
    "t:clientID", "p:processName", "SessionID", "Usr",    "t:applicationName", "IName",
    "MName",      "Method",        "Func",      "Module", "Context",           "Sdbl"};

using PropertyTexts = std::array<std::optional<std::string_view>, property_keys.size()>;

class PropsScanner {
 public:
  // Per key its first member: a string unescaped, null absent, any other
  // value as its JSON text. False when the text is not a JSON object. The
  // views last until the next scan.
  bool scan(std::string_view props, PropertyTexts& out);

 private:
  std::array<std::string, property_keys.size()> unescaped_;
  std::string key_;
};

}  // namespace qel_techlog_server::tools::aggregate_by_operation
