/*
 * Looks up recorded headers by name, ignoring case.
 */
#include <algorithm>

#include <boost/beast/core/string.hpp>

#include "qel_fakes/fake_assistant.hpp"

namespace qel_fakes {

// The first match wins, and nullopt sets a missing header apart from an empty one. With two Cookie
// headers this returns the first, while count("cookie") gives 2.
std::optional<std::string> UpgradeRequest::header(std::string_view name) const {
  auto it = std::ranges::find_if(headers, [&](const auto& h) { return boost::beast::iequals(h.first, name); });
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::size_t UpgradeRequest::count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::ranges::count_if(headers, [&](const auto& h) { return boost::beast::iequals(h.first, name); }));
}

}  // namespace qel_fakes
