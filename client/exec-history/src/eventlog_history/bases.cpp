/*
 * Sorts the profile's infobases into those whose event log can be read and those that must be
 * skipped, and converts skip reasons to and from text. The listing walks the elements once,
 * collecting accepted infobases and the reasons for refusals. Its result distinguishes three
 * cases: some usable, none marked, or marked but none usable. A separate helper takes the infobase
 * label out of a metric series key.
 */
#include "qel_exec_history/eventlog_history/bases.hpp"

#include <algorithm>

#include "qel_base/unicode.hpp"
#include "qel_exec_history/infobase.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::eventlog_history {

namespace log = qel_observability;
using qel_base::json::Value;

// These words are also what parse_unusable_reasons recognises, so both must change together. With
// neither flag set the text is empty.
std::string unusable_reasons_text(bool no_directory, bool no_name) {
  if (no_directory && no_name) return "no_directory,no_name";
  if (no_directory) return "no_directory";
  if (no_name) return "no_name";
  return {};
}

std::string skip_reasons_text(const SkipReasons& reasons) {
  return unusable_reasons_text(reasons.no_directory, reasons.no_name);
}

// Tolerates spaces, repeats and any order, and ignores unknown words: " no_name ,other" sets only
// no_name, and empty text sets nothing.
SkipReasons parse_unusable_reasons(std::string_view text) {
  SkipReasons out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // At the last part comma is npos, which makes the length huge; substr cuts it to the end of
    // the text.
    const std::string_view part = qel_base::unicode::trim(text.substr(start, comma - start));
    if (part == "no_directory") out.no_directory = true;
    if (part == "no_name") out.no_name = true;
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

// Accepts exactly three non-empty parts: "eventlog.base1.errors" gives "base1", while
// "eventlog.base1", "eventlog..errors" and "eventlog.a.b.c" give nothing.
std::optional<std::string> series_label_of_key(std::string_view key) {
  constexpr std::string_view kPrefix = "eventlog.";
  if (!key.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = key.substr(kPrefix.size());
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size()) return std::nullopt;
  if (rest.find('.', dot + 1) != std::string_view::npos) return std::nullopt;
  return std::string(rest.substr(0, dot));
}

}  // namespace qel_exec_history::eventlog_history

namespace qel_exec_history::eventlog_history::bases {

namespace {

constexpr std::string_view kTarget = "qel::eventlog_history";

// The member's text trimmed; empty when absent or not text.
std::string trimmed_text(const Value& element, const char* key) {
  if (!element.is_object()) return {};
  const auto it = element.find(key);
  if (it == element.end() || !it->is_string()) return {};
  return std::string(qel_base::unicode::trim(it->get_ref<const std::string&>()));
}

// Only an explicit false leaves an infobase out; a missing or non-boolean in_reports counts as
// marked.
bool left_out_of_reports(const Value& element) {
  if (!element.is_object()) return false;
  const auto it = element.find("in_reports");
  return it != element.end() && it->is_boolean() && !it->get<bool>();
}

}  // namespace

Listing list(const Value& infobases) {
  std::vector<EventlogInfobase> accepted;
  std::size_t marked = 0;
  SkipReasons reasons;
  for (const Value& element : infobases) {
    if (left_out_of_reports(element)) continue;
    // Counted before the checks, so that a marked but unusable infobase leads to NoneUsable rather
    // than NoneMarked.
    ++marked;
    std::string name = trimmed_text(element, "name");
    std::optional<std::string> label = infobase_label(name);
    if (!label) {
      log::warn(kTarget, "eventlog history: infobase without a name; skipped", {{"infobase_id", trimmed_text(element, "id")}});
      reasons.no_name = true;
      continue;
    }
    std::string directory = trimmed_text(element, "eventlog_path");
    if (directory.empty()) {
      log::warn(kTarget, "eventlog history: infobase has no event log directory in the profile; skipped", {{"infobase", name}});
      reasons.no_directory = true;
      continue;
    }
    // The first infobase with a label keeps it. Labels must be unique because McpTimelineAdapter
    // caches launchers by them. No reason is recorded: a duplicate implies an accepted infobase,
    // so NoneUsable cannot follow.
    if (std::ranges::any_of(accepted, [&](const EventlogInfobase& b) { return b.label == *label; })) {
      log::warn(kTarget, "eventlog history: another infobase already has this label; skipped",
                {{"infobase", name}, {"label", *label}});
      continue;
    }
    accepted.push_back({trimmed_text(element, "id"), std::move(name), std::move(*label), std::move(directory)});
  }
  // One usable infobase is enough; the reasons for the skipped ones then remain only in the log.
  if (!accepted.empty()) return accepted;
  if (marked == 0) return NoneMarked{};
  return NoneUsable{reasons};
}

}  // namespace qel_exec_history::eventlog_history::bases
