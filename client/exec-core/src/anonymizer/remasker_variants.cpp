// The forms in which a known value may turn up: line pieces, path spellings,
// trailing separators stripped, and quote, JSON, \u and XML escapes.
#include <algorithm>
#include <cstdio>
#include <qel_base/json.hpp>
#include <qel_base/unicode.hpp>

#include "qel_exec_core/anonymizer/remasker.hpp"

namespace qel_exec_core::anonymizer::remasker {

namespace {

namespace unicode = qel_base::unicode;

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool has_separator(std::string_view text) { return std::ranges::any_of(text, is_separator); }

// Every separator written as `to`; with `collapse`, runs of it shortened to
// one, except a leading pair.
std::string path_form(std::string_view text, char to, bool collapse) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) out += is_separator(c) ? to : c;
  if (!collapse) return out;
  const std::size_t kept = out.size() >= 2 && out[0] == to && out[1] == to ? 2 : 0;
  std::string collapsed;
  collapsed.reserve(out.size());
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < out.size();) {
    const std::size_t len = unicode::decode_at(out, pos).length;
    const bool drop = out[pos] == to && !collapsed.empty() && collapsed.back() == to && chars > kept;
    if (!drop) {
      collapsed.append(out, pos, len);
      ++chars;
    }
    pos += len;
  }
  return collapsed;
}

std::string without_trailing_separators(std::string text) {
  while (!text.empty() && is_separator(text.back())) text.pop_back();
  return text;
}

std::vector<std::string> base_forms(std::string_view text) {
  std::vector<std::string> forms{std::string(text)};
  if (has_separator(text)) {
    forms.push_back(path_form(text, '\\', true));
    forms.push_back(path_form(text, '/', true));
    forms.push_back(path_form(text, '\\', false));
    forms.push_back(path_form(text, '/', false));
  }
  const std::size_t count = forms.size();
  for (std::size_t i = 0; i < count; ++i) forms.push_back(without_trailing_separators(forms[i]));
  std::ranges::sort(forms);
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

// The text as the body of a JSON string.
std::string json_body(const std::string& text) {
  if (!unicode::is_valid_utf8(text)) return text;
  std::string quoted;
  qel_base::json::append_string(quoted, text);
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return text;
  return quoted.substr(1, quoted.size() - 2);
}

void append_u_escape(std::string& out, char16_t unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(unit));
  out += buf;
}

// Non-ASCII characters as \u escapes of their UTF-16 code units.
std::string u_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (std::size_t pos = 0; pos < text.size();) {
    const unicode::Decoded d = unicode::decode_at(text, pos);
    if (d.valid && d.code_point >= 0x80) {
      for (const char16_t unit : unicode::utf8_to_utf16(text.substr(pos, d.length))) append_u_escape(out, unit);
    } else {
      out.append(text, pos, d.length);
    }
    pos += d.length;
  }
  return out;
}

// How XML writes the five characters it escapes: by name (an apostrophe
// often left as it is), by decimal and by hexadecimal reference.
enum class XmlStyle { Named, NamedKeepingApostrophe, Decimal, Hex };

std::string xml_escaped(std::string_view text, XmlStyle style) {
  std::string out;
  out.reserve(text.size() + 16);
  for (const char c : text) {
    if (c != '&' && c != '<' && c != '>' && c != '"' && c != '\'') {
      out += c;
    } else if (style == XmlStyle::Decimal) {
      out += "&#" + std::to_string(static_cast<int>(c)) + ";";
    } else if (style == XmlStyle::Hex) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "&#x%X;", static_cast<unsigned>(c));
      out += buf;
    } else if (c == '\'') {
      out += style == XmlStyle::Named ? "&apos;" : "'";
    } else {
      out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : "&quot;";
    }
  }
  return out;
}

void push_xml_forms(std::vector<RemaskEntry>& list, std::string_view text, std::uint8_t kind) {
  if (text.find_first_of("&<>\"'") == std::string_view::npos) return;
  for (const XmlStyle style : {XmlStyle::Named, XmlStyle::NamedKeepingApostrophe, XmlStyle::Decimal, XmlStyle::Hex}) {
    list.push_back({xml_escaped(text, style), kind});
  }
}

void push_forms_of(std::vector<RemaskEntry>& list, std::string_view text, std::uint8_t kind) {
  for (const std::string& w : base_forms(text)) {
    push_xml_forms(list, w, kind);
    std::string json = json_body(w);
    std::string escaped = u_escaped(json);
    push_escaped_forms(list, kind, w);
    push_escaped_forms(list, kind, std::move(json));
    push_escaped_forms(list, kind, std::move(escaped));
  }
}

// Printable ASCII that no path spelling, quote, JSON or XML escape writes
// otherwise, and that NFC keeps: the value is its one form, as most logins
// and host names are.
bool written_alike_everywhere(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return c >= 0x20 && c < 0x7f && c != '/' && c != '\\' && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
  });
}

}  // namespace

bool is_its_one_form(std::string_view real_value) { return written_alike_everywhere(real_value); }

std::vector<RemaskEntry> variants(std::string_view real_value) {
  if (written_alike_everywhere(real_value)) return {{std::string(real_value), kWholeValue}};
  std::vector<RemaskEntry> list;
  if (real_value.find_first_of("\r\n") != std::string_view::npos) {
    std::size_t begin = 0;
    while (begin <= real_value.size()) {
      const std::size_t end = std::min(real_value.find_first_of("\r\n", begin), real_value.size());
      if (end > begin) push_forms_of(list, real_value.substr(begin, end - begin), kLinePiece);
      begin = end + 1;
    }
  }
  push_forms_of(list, real_value, kWholeValue);
  if (std::string normal = nfc(real_value); normal != real_value) push_forms_of(list, normal, kWholeValue);
  std::ranges::sort(list, [](const RemaskEntry& a, const RemaskEntry& b) {
    return a.text != b.text ? a.text < b.text : a.kind < b.kind;
  });
  list.erase(std::unique(list.begin(), list.end(),
                         [](const RemaskEntry& a, const RemaskEntry& b) { return a.text == b.text; }),
             list.end());
  return list;
}

}  // namespace qel_exec_core::anonymizer::remasker
