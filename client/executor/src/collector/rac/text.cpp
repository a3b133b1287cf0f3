#include "collector/rac/text.hpp"

#include <algorithm>
#include <iterator>
#include <optional>
#include <vector>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"
#include "qel_executor/collector/rac/rac.hpp"

namespace qel_executor::collector::rac {
namespace {

namespace unicode = qel_base::unicode;

constexpr std::string_view kMask = "***";

// Every occurrence of any pattern becomes "***" in one pass from the left,
// the longest pattern first where several start. A mask already in the text
// is kept as it is unless a longer pattern starts there, so a pattern inside
// "***" cannot make the text grow.
std::string mask_all(std::string_view text, std::vector<std::string> patterns) {
  std::erase_if(patterns, [](const std::string& pattern) { return pattern.empty(); });
  std::ranges::sort(patterns, [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  patterns.erase(std::unique(patterns.begin(), patterns.end()), patterns.end());
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view rest = text.substr(at);
    const auto hit = std::ranges::find_if(patterns, [&](const std::string& p) { return rest.starts_with(p); });
    if (hit != patterns.end() && (hit->size() > kMask.size() || !rest.starts_with(kMask))) {
      out += kMask;
      at += hit->size();
    } else if (rest.starts_with(kMask)) {
      out += kMask;
      at += kMask.size();
    } else {
      out.push_back(text[at++]);
    }
  }
  return out;
}

// Where the value of a password argument found at `flag_end` (just past
// "-pwd" or "-pwdx") starts: after "=", or after blanks when a value that
// is no next flag follows them ("--cluster-pwd secret"); none otherwise.
std::optional<std::size_t> password_value_at(std::string_view text, std::size_t flag_end) {
  if (flag_end < text.size() && text[flag_end] == '=') return flag_end + 1;
  const std::size_t value = text.find_first_not_of(" \t", flag_end);
  if (value == flag_end || value == std::string_view::npos) return std::nullopt;
  if (text[value] == '-' || text[value] == '\r' || text[value] == '\n') return std::nullopt;
  return value;
}

// Hides the value of every "-pwd" and "-pwdx" argument, given with "=" or
// a blank.
std::string hide_password_arguments(std::string text) {
  constexpr std::string_view kEnds = "\t\r\n ";
  for (std::size_t at = text.find("-pwd"); at != std::string::npos; at = text.find("-pwd", at + 1)) {
    std::size_t flag_end = at + 4;
    if (flag_end < text.size() && text[flag_end] == 'x') ++flag_end;
    const auto value = password_value_at(text, flag_end);
    if (!value) continue;
    auto end = text.find_first_of(kEnds, *value);
    if (end == std::string::npos) end = text.size();
    text.replace(*value, end - *value, kMask);
    at = *value + kMask.size() - 1;
  }
  return text;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  if (unicode::is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const auto decoded = unicode::decode_at(bytes, at);
    unicode::append_utf8(out, decoded.code_point);
    at += decoded.length;
  }
  return out;
}

std::string decode_output(std::string_view bytes) {
  if (unicode::is_valid_utf8(bytes)) return std::string(bytes);
  return unicode::from_code_page(bytes, unicode::CodePage::Cp866);
}

std::string scrub_error_output(std::string_view bytes, const std::vector<std::string>& all_secrets) {
  // A secret below the floor would hide pieces of ordinary words and numbers
  // ("1 of 1"); the password arguments, which name it, still hide it.
  std::vector<std::string> secrets;
  std::ranges::copy_if(all_secrets, std::back_inserter(secrets), [](const std::string& secret) {
    return unicode::count_scalars(secret) >= qel_exec_core::anonymizer::remasker::kSecretFloor;
  });
  std::vector<std::string> encoded = secrets;
  // A secret the console's page cannot write never reaches it in that page.
  for (const auto& secret : secrets) {
    if (auto bytes = unicode::to_code_page(secret, unicode::CodePage::Cp866)) encoded.push_back(*std::move(bytes));
  }
  const std::string raw = mask_all(bytes, std::move(encoded));
  return mask_all(hide_password_arguments(decode_output(raw)), secrets);
}

std::optional<std::string_view> first_value(const RacRecord& record, std::string_view key) {
  const auto it = std::ranges::find(record, key, &std::pair<std::string, std::string>::first);
  if (it == record.end()) return std::nullopt;
  return it->second;
}

std::vector<RacRecord> parse_records(std::string_view bytes) {
  const auto text = utf8_lossy(bytes);
  std::vector<RacRecord> records;
  RacRecord current;
  std::string_view rest = text;
  for (;;) {
    const auto end = rest.find('\n');
    const auto line = unicode::trim(rest.substr(0, end));
    if (line.empty()) {
      if (!current.empty()) records.push_back(std::exchange(current, {}));
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      current.emplace_back(unicode::trim(line.substr(0, colon)), unicode::trim(line.substr(colon + 1)));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (!current.empty()) records.push_back(std::move(current));
  return records;
}

}  // namespace qel_executor::collector::rac
