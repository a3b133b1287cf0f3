// What the program tests of the shape lines expect of a text a road gave
// back: every line's words kept, none of its secrets shown.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "qel_fakes/shape_forms.hpp"
#include "road_texts.hpp"

namespace qel_desktop::testing {

// `text` keeps every line's words (as written or JSON-escaped) and shows
// none of their secrets.
inline void expect_shapes(const std::string& text, const std::string& secret, const std::string& where) {
  for (const qel_fakes::mcp_server::ShapeLine& line : qel_fakes::mcp_server::shape_lines(secret)) {
    for (const std::string& kept : line.kept) {
      EXPECT_TRUE(text.find(kept) != std::string::npos || text.find(json_escaped(kept)) != std::string::npos)
          << where << ": «" << kept << "» of " << line.line << " not in " << text.substr(0, 4000);
    }
    if (line.hidden.empty()) continue;
    const std::size_t at = text.find(line.hidden);
    EXPECT_EQ(at, std::string::npos) << where << ": " << line.line << " shows in "
                                     << text.substr(at == std::string::npos ? 0 : at - std::min<std::size_t>(at, 200), 400);
  }
  EXPECT_EQ(text.find(secret), std::string::npos) << where << ": " << secret;
}

}  // namespace qel_desktop::testing
