// Rendering the digest: group order and the support text with its size cap.
#include "qel_observability/log_digest_support.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <ranges>
#include <utility>

namespace qel_observability::log_digest {
namespace support {
namespace {

constexpr std::string_view kHeading = "Журнал программы за последние 7 дней (UTC)\n";
// Room for the text before the notice, so that both fit the limit.
constexpr std::size_t kTextBeforeNotice = kSupportTextLimit - kTruncationNotice.size();
constexpr std::size_t kShownRecords = 5;

// UTF-8 bytes after a character's first have the form 10xxxxxx: 0x96 gives 0x80 here, while a lead
// byte such as 0xD0 gives 0xC0.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest beginning of `text` of at most `limit` bytes that ends on a
// character boundary.
std::size_t boundary_at_most(std::string_view text, std::size_t limit) {
  if (limit >= text.size()) return text.size();
  // For the two-byte "Ж" and a limit of 1, text[1] is a continuation byte, so end steps back to 0
  // and the character is left out whole.
  std::size_t end = limit;
  while (end > 0 && is_continuation_byte(text[end])) --end;
  return end;
}

std::string group_block(const GroupStats& group) {
  std::string block = "\n";
  block += fmt::format("{} | {} | {} | {}\n", level_word(group.level), source_word(group.source), group.target,
                       group.message);
  block += fmt::format("Повторений: {}; первое: {}; последнее: {}\n", group.count, support_time(group.first_at),
                       support_time(group.last_at));
  const auto& records = group.recent_records;
  // With 8 records, 5 are shown and the first 3 dropped; with 2, none are dropped. The minimum
  // keeps the unsigned subtraction below from wrapping.
  const std::size_t shown = std::min(records.size(), kShownRecords);
  for (const LogRecord& record : records | std::views::drop(records.size() - shown)) {
    block += fmt::format("{} | {} | {} | {} | {}\n", support_time(record.timestamp), level_word(record.level),
                         source_word(record.source), record.target, record.message);
  }
  return block;
}

std::string support_text(const std::vector<GroupStats>& groups, std::uint64_t omitted) {
  std::string text(kHeading);
  if (omitted > 0) {
    text += fmt::format("И ещё {} записей за пределом {} групп.\n", omitted, kGroupLimit);
  }
  for (const GroupStats& group : groups) {
    const std::string block = group_block(group);
    // Sizes are unsigned, so this relies on text being within the limit; each block accepted here
    // keeps it so.
    if (block.size() <= kSupportTextLimit - text.size()) {
      text += block;
      continue;
    }
    // With a limit of 100 and a notice of 20, a text of 70 takes up to 10 bytes of the block,
    // while one of 90 is cut back to at most 80.
    if (text.size() <= kTextBeforeNotice) {
      text += std::string_view(block).substr(0, boundary_at_most(block, kTextBeforeNotice - text.size()));
    } else {
      text.resize(boundary_at_most(text, kTextBeforeNotice));
    }
    text += kTruncationNotice;
    // Later groups, even short ones, are left out of the text but stay in the digest's groups.
    break;
  }
  return text;
}

}  // namespace

LogDigest render(DigestBuilder builder) {
  std::vector<GroupStats> groups;
  for (auto& entry : builder.groups) {
    if (entry.second) groups.push_back(*std::move(entry.second));
  }
  // Latest group first; groups with an equal last_at keep the builder's order.
  std::ranges::stable_sort(groups, [](const GroupStats& a, const GroupStats& b) { return a.last_at > b.last_at; });
  // Must run before the return, which moves groups away.
  std::string text = support_text(groups, builder.omitted);
  return LogDigest{std::move(groups), builder.omitted, std::move(text)};
}

}  // namespace support

std::string_view source_word(LogSource source) { return source == LogSource::Window ? "окно" : "сборщик"; }

}  // namespace qel_observability::log_digest
