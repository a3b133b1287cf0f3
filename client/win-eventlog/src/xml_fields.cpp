// The two facts the reader takes from an event's XML, found by plain text
// search so that any well-formed or not-so-well-formed rendering works.
#include <charconv>

#include "qel_win_eventlog/windows.hpp"

namespace qel_win_eventlog::windows {

namespace {

// Builds a new string rather than replacing in place: one pass, and no
// overlapping copies for the compiler to worry about.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0;;) {
    std::size_t hit = text.find(from, pos);
    out.append(text.substr(pos, hit - pos));
    if (hit == std::string_view::npos) return out;
    out.append(to);
    pos = hit + from.size();
  }
}

}  // namespace

std::uint64_t record_id_of(std::string_view xml) {
  constexpr std::string_view open = "<EventRecordID>";
  std::size_t start = xml.find(open);
  if (start == std::string_view::npos) return 0;
  start += open.size();
  std::size_t end = xml.find("</", start);
  if (end == std::string_view::npos) return 0;
  std::string_view digits = xml.substr(start, end - start);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || ptr != digits.data() + digits.size()) return 0;
  return value;
}

std::optional<std::string> publisher_of(std::string_view xml) {
  std::size_t provider = xml.find("<Provider ");
  if (provider == std::string_view::npos) return std::nullopt;
  std::size_t name = xml.find("Name=", provider + 10);
  if (name == std::string_view::npos) return std::nullopt;
  std::size_t quote_at = name + 5;
  if (quote_at >= xml.size()) return std::nullopt;
  char quote = xml[quote_at];
  std::size_t close = xml.find(quote, quote_at + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string text(xml.substr(quote_at + 1, close - quote_at - 1));
  // &amp; goes last so that "&amp;lt;" ends as "&lt;".
  text = replace_all(text, "&lt;", "<");
  text = replace_all(text, "&gt;", ">");
  text = replace_all(text, "&quot;", "\"");
  text = replace_all(text, "&apos;", "'");
  return replace_all(text, "&amp;", "&");
}

}  // namespace qel_win_eventlog::windows
