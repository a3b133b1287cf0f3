#include "qel_exec_history/infobase.hpp"

#include "qel_base/unicode.hpp"

namespace qel_exec_history {

std::optional<std::string> infobase_label(std::string_view name) {
  std::string label(qel_base::unicode::trim(name));
  for (char& c : label) {
    if (c == '.' || c == '/' || c == ' ' || c == '\\') c = '_';
  }
  if (label.empty()) return std::nullopt;
  return label;
}

}  // namespace qel_exec_history
