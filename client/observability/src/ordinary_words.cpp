/*
 * Tells everyday Russian or English wording from other values, and recognises full names by their
 * capitals. is_ordinary splits a value at blanks, turns full names away, then looks up each
 * lowered word in dictionaries shared by the whole process. These load on first use through a
 * short-lived temporary folder, and their verdicts are cached behind a mutex.
 */
#include "qel_observability/ordinary_words.hpp"

#include <hunspell/hunspell.hxx>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dictionaries.hpp"
#include "qel_base/unicode.hpp"

namespace qel_observability::ordinary_words {

namespace {

// A word's verdicts are kept: a text names the same few values again and
// again, and a dictionary's lookup costs microseconds.
constexpr std::size_t kRememberedAtMost = 65536;

std::string_view embedded(std::string_view name) {
  for (const auto& [file, content] : detail::dictionary_files()) {
    if (file == name) return content;
  }
  return {};
}

// Hunspell reads its dictionaries from files only: the built-in ones are
// written to a folder of this process's own, read, and removed.
class Folder {
 public:
  Folder() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    // Failure leaves path_ empty instead of throwing; write then returns nullopt and no dictionary
    // is loaded.
    if (error) return;
    std::random_device random;
    for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
      std::filesystem::path candidate = base / ("qel-dictionaries-" + std::to_string(random()));
      // An existing folder is another's: a new name is tried.
      if (std::filesystem::create_directory(candidate, error)) path_ = std::move(candidate);
    }
    if (!path_.empty()) std::filesystem::permissions(path_, std::filesystem::perms::owner_all, error);
  }
  ~Folder() {
    std::error_code error;
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  std::optional<std::string> write(std::string_view name) const {
    if (path_.empty()) return std::nullopt;
    const std::filesystem::path file = path_ / std::string(name);
    std::ofstream out(file, std::ios::binary);
    const std::string_view content = embedded(name);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) return std::nullopt;
    return file.string();
  }

 private:
  std::filesystem::path path_;
};

std::unique_ptr<Hunspell> load(const Folder& folder, std::string_view language) {
  const std::string name(language);
  const std::optional<std::string> aff = folder.write(name + ".aff");
  const std::optional<std::string> dic = folder.write(name + ".dic");
  // Both files are needed. A language lacking either is skipped, and with no speller at all knows
  // answers false for every word.
  if (!aff || !dic) return nullptr;
  return std::make_unique<Hunspell>(aff->c_str(), dic->c_str());
}

class Dictionaries {
 public:
  Dictionaries() {
    // Must outlive both load calls: its destructor deletes the files when this constructor ends.
    const Folder folder;
    for (const std::string_view language : {"ru_RU", "en_US"}) {
      if (auto speller = load(folder, language)) spellers_.push_back(std::move(speller));
    }
  }

  bool knows(const std::string& lowered) {
    // Held through the spell calls too, so the spellers and the cache serve one thread at a time.
    std::lock_guard lock(mutex_);
    if (const auto it = verdicts_.find(lowered); it != verdicts_.end()) return it->second;
    bool known = false;
    for (const auto& speller : spellers_) known = known || speller->spell(lowered);
    // A full cache is emptied whole, not trimmed: at 65536 entries the next new word becomes the
    // only one, and later words are looked up afresh.
    if (verdicts_.size() >= kRememberedAtMost) verdicts_.clear();
    verdicts_.emplace(lowered, known);
    return known;
  }

 private:
  std::vector<std::unique_ptr<Hunspell>> spellers_;
  std::mutex mutex_;
  std::unordered_map<std::string, bool> verdicts_;
};

Dictionaries& dictionaries() {
  static Dictionaries loaded;
  return loaded;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string_view> words_of(std::string_view value) {
  // The words are views into value, so they last only as long as its text. Runs of blanks yield no
  // empty words, which first_letter_length relies on when it calls front().
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < value.size();) {
    while (at < value.size() && is_blank(value[at])) ++at;
    std::size_t end = at;
    while (end < value.size() && !is_blank(value[end])) ++end;
    if (end > at) words.push_back(value.substr(at, end - at));
    at = end;
  }
  return words;
}

std::size_t first_letter_length(std::string_view word) {
  const auto c = static_cast<unsigned char>(word.front());
  // The UTF-8 lead byte gives the length: "И" starts with 0xD0, so 2 bytes. The min below keeps a
  // character cut short inside the word.
  const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  return std::min(length, word.size());
}

bool is_capitalised(std::string_view word) {
  const std::string_view first = word.substr(0, first_letter_length(word));
  const std::string lowered = qel_base::unicode::to_lower(first);
  // Lowering changes "И" but neither "и" nor "7", so a digit never counts as a capital.
  return lowered != first;
}

bool has_letter(std::string_view word) {
  for (const char c : word) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes from 0xC0 up lead multi-byte characters, which lets Cyrillic words through, while "42"
    // has no letter and fails.
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u >= 0xC0) return true;
  }
  return false;
}

}  // namespace

bool is_full_name(std::string_view value) {
  const std::vector<std::string_view> words = words_of(value);
  // "Ivan Petrov" passes; "Ivan petrov" and a lone "Ivan" do not.
  return words.size() >= 2 && std::ranges::all_of(words, is_capitalised);
}

bool is_ordinary(std::string_view value) {
  const std::vector<std::string_view> words = words_of(value);
  // The empty check matters because all_of is true for an empty list, which would make a blank
  // value ordinary.
  if (words.empty() || is_full_name(value)) return false;
  return std::ranges::all_of(words, [](std::string_view word) {
    return has_letter(word) && dictionaries().knows(qel_base::unicode::to_lower(word));
  });
}

}  // namespace qel_observability::ordinary_words
