#include "qel_exec_core/anonymizer/clear_words.hpp"

#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/contour_reverse.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"

namespace qel_exec_core::anonymizer::clear_words {

namespace {

namespace unicode = qel_base::unicode;
using nlohmann::json;

bool is_word_char(char32_t c) { return unicode::is_alphabetic(c) || unicode::is_numeric(c); }

bool full(const Words& words) { return words.size() > kWordsSeen; }

// Restored spans of text[from, to), found as the reverse unmasking finds
// them: an unknown match is searched again from its second character.
// False when the text cannot be searched.
bool restored_spans(std::string_view text, std::size_t from, std::size_t to,
                    const std::unordered_set<std::string>& restored,
                    std::vector<std::pair<std::size_t, std::size_t>>& spans) {
  auto matches = contour_reverse::PSEUDONYM_RE.get().find_all(text.substr(from, to - from));
  if (!matches) return false;
  for (const qel_base::regex::Match& match : *matches) {
    const std::size_t begin = from + match.start;
    const std::size_t end = from + match.end;
    if (restored.contains(std::string(text.substr(begin, end - begin)))) {
      spans.emplace_back(begin, end);
    } else if (!restored_spans(text, begin + 1, end, restored, spans)) {
      return false;
    }
  }
  return true;
}

// False when the text cannot be searched.
bool add_words_outside(std::string_view text, const std::unordered_set<std::string>& restored, Words& into) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  if (!restored_spans(text, 0, text.size(), restored, spans)) return false;
  std::size_t from = 0;
  for (const auto& [begin, end] : spans) {
    add_words(text.substr(from, begin - from), into);
    from = end;
  }
  add_words(text.substr(from), into);
  return true;
}

void add_text(std::string_view text, SentWords& into) {
  add_words(text, into.words);
  for (const remasker::Reading& reading : remasker::decoded_readings(text)) add_words(reading.text, into.words);
  into.overflow = into.overflow || full(into.words);
}

void add_restorable(const std::string& text, SentWords& into) {
  auto match = contour_reverse::PSEUDONYM_RE.get().find_all(text);
  if (!match) {
    into.overflow = true;
    return;
  }
  if (match->empty()) return add_text(text, into);
  into.kept_bytes += text.size();
  into.overflow = into.overflow || into.kept_bytes > kKeptBytes;
  if (!into.overflow) into.restorable.push_back(text);
}

void add_schema_node(const json& node, Words& into) {
  // Iterative: a server's schema may nest deep.
  std::vector<const json*> pending{&node};
  while (!pending.empty()) {
    const json* next = pending.back();
    pending.pop_back();
    if (next->is_object()) {
      if (const auto properties = next->find("properties"); properties != next->end() && properties->is_object()) {
        for (auto it = properties->begin(); it != properties->end(); ++it) add_words(it.key(), into);
      }
      if (const auto values = next->find("enum"); values != next->end() && values->is_array()) {
        for (const json& value : *values) {
          if (value.is_string()) add_words(value.get_ref<const std::string&>(), into);
        }
      }
      for (const json& member : *next) pending.push_back(&member);
    } else if (next->is_array()) {
      for (const json& element : *next) pending.push_back(&element);
    }
  }
}

}  // namespace

void add_words(std::string_view text, Words& into) {
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t at = 0; at <= text.size();) {
    const unicode::Decoded decoded =
        at < text.size() ? unicode::decode_at(text, at) : unicode::Decoded{unicode::kReplacement, 1, false};
    const bool letter = at < text.size() && decoded.valid && is_word_char(decoded.code_point);
    if (letter && !in_word) start = at;
    if (!letter && in_word) {
      if (full(into)) return;
      into.insert(unicode::to_lower(text.substr(start, at - start)));
    }
    in_word = letter;
    at += decoded.length;
  }
}

void collect(const json& value, bool restorable, SentWords& into) {
  // Iterative: the sender chooses the depth.
  std::vector<const json*> pending{&value};
  while (!pending.empty() && !into.overflow) {
    const json* next = pending.back();
    pending.pop_back();
    if (next->is_string()) {
      const std::string& text = next->get_ref<const std::string&>();
      if (restorable) {
        add_restorable(text, into);
      } else {
        add_text(text, into);
      }
    } else if (next->is_object()) {
      for (auto it = next->begin(); it != next->end(); ++it) {
        add_text(it.key(), into);
        pending.push_back(&*it);
      }
    } else if (next->is_array()) {
      for (const json& element : *next) pending.push_back(&element);
    }
  }
}

std::optional<Words> outside_restored(const SentWords& sent, const std::unordered_set<std::string>& restored) {
  if (sent.overflow) return std::nullopt;
  Words words = sent.words;
  for (const std::string& text : sent.restorable) {
    if (!add_words_outside(text, restored, words)) return std::nullopt;
    // A reading holds the restored pseudonyms too, where they stood unescaped.
    for (const remasker::Reading& reading : remasker::decoded_readings(text)) {
      if (!add_words_outside(reading.text, restored, words)) return std::nullopt;
    }
    if (full(words)) return std::nullopt;
  }
  return words;
}

Words schema_words(const json& schema) {
  Words words;
  add_schema_node(schema, words);
  return words;
}

}  // namespace qel_exec_core::anonymizer::clear_words
