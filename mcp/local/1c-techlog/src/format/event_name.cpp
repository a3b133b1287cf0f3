/*
 * Turns an event's text into a kind and back through one table; a text outside the table is kept
 * as it came, so assign followed by text gives back the same name.
 */
#include <array>
#include <utility>

#include "format/parser.hpp"

namespace qel_techlog_server::format::parser {

namespace {

constexpr std::array<std::pair<std::string_view, EventName::Kind>, 6> kKnown{{
    {"EXCP", EventName::Kind::Excp},
    {"TLOCK", EventName::Kind::Tlock},
    {"CONN", EventName::Kind::Conn},
    {"SDBL", EventName::Kind::Sdbl},
    {"DBMSSQL", EventName::Kind::Dbmssql},
    {"ATTN", EventName::Kind::Attn},
}};

}  // namespace

EventName EventName::from_text(std::string_view text) {
  EventName name(Kind::Other, {});
  name.assign(text);
  return name;
}

void EventName::assign(std::string_view text) {
  for (const auto& [name, kind] : kKnown) {
    if (text == name) {
      kind_ = kind;
      other_.clear();
      return;
    }
  }
  kind_ = Kind::Other;
  other_.assign(text);
}

std::string_view EventName::text() const {
  for (const auto& [name, kind] : kKnown) {
    if (kind == kind_) return name;
  }
  // No row holds Kind::Other, so this is reached for names kept as text.
  return other_;
}

}  // namespace qel_techlog_server::format::parser
