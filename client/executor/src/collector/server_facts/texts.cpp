/*
 * Turns the differences between two sets of facts into short Russian phrases, one per change,
 * which the snapshot writers join into a moment's title. hardware_changes and dbms_changes return
 * an empty list when nothing worth noting changed, and an optional value missing on either side is
 * not reported as a change.
 */
#include <fmt/format.h>

#include "qel_executor/collector/server_facts/server_facts.hpp"

namespace qel_executor::collector::server_facts {
namespace {

// More than one hundredth of the stored value apart.
bool differs_by_a_percent(std::uint64_t stored, std::uint64_t today) {
  // diff × 100 > stored, without the product's overflow.
  const auto diff = stored > today ? stored - today : today - stored;
  // Gives the same answer as the product: for stored 150 the quotient is 1, so a diff of 2 counts
  // (200 > 150) and a diff of 1 does not. With stored 0, any difference counts.
  return diff > stored / 100;
}

// Rounds to the nearest whole unit of 1024 MB: 16000 gives (16000 + 512) / 1024 = 16. The largest
// signed 32-bit value and above are shown as unlimited.
std::string memory_gb(std::int64_t mb) {
  if (mb >= 2147483647) return "не ограничена";
  return fmt::format("{} ГБ", (mb + 512) / 1024);
}

std::string on_off(std::int64_t value) { return value != 0 ? "вкл" : "выкл"; }

// fmt::runtime is needed because the format arrives as a parameter; it must suit two arguments,
// and a mismatch shows only at run time.
template <class T, class Show>
void note_change(std::vector<std::string>& texts, const std::optional<T>& stored, const std::optional<T>& fresh,
                 std::string_view format, Show show) {
  if (stored && fresh && *stored != *fresh) texts.push_back(fmt::format(fmt::runtime(format), show(*stored), show(*fresh)));
}

}  // namespace

// Uses decimal units: 500107862016 bytes gives 500 ГБ, 2000000000000 gives 2 ТБ and 1500000000000
// gives 1,5 ТБ, with a comma as the decimal sign.
std::string size_text(std::uint64_t bytes) {
  if (bytes < 1'000'000'000'000ULL) return fmt::format("{} ГБ", (bytes + 500'000'000ULL) / 1'000'000'000ULL);
  auto text = fmt::format("{:.1f}", static_cast<double>(bytes) / 1e12);
  if (text.ends_with(".0")) {
    text.resize(text.size() - 2);
  } else if (const auto dot = text.find('.'); dot != std::string::npos) {
    text[dot] = ',';
  }
  return text + " ТБ";
}

std::vector<std::string> hardware_changes(const ServerFacts& stored, const ServerFacts& today) {
  std::vector<std::string> texts;
  if (stored.cpu && today.cpu && *stored.cpu != *today.cpu) {
    texts.push_back(fmt::format("процессор {} → {}", *stored.cpu, *today.cpu));
  }
  if (stored.cores != today.cores) texts.push_back(fmt::format("ядер {} → {}", stored.cores, today.cores));
  if (differs_by_a_percent(stored.memory_bytes, today.memory_bytes)) {
    texts.push_back(fmt::format("память {} → {} ГБ", stored.memory_bytes >> 30, today.memory_bytes >> 30));
  }
  for (const auto& [label, bytes] : today.volumes) {
    const auto before = stored.volumes.find(label);
    if (before == stored.volumes.end()) {
      texts.push_back(fmt::format("добавлен том {}: {}", label, size_text(bytes)));
    } else if (differs_by_a_percent(before->second, bytes)) {
      texts.push_back(fmt::format("том {}: {} → {}", label, size_text(before->second), size_text(bytes)));
    }
  }
  // The loop over today's volumes cannot see those that are gone. A relabelled volume therefore
  // appears twice, as added and as vanished.
  for (const auto& [label, bytes] : stored.volumes) {
    if (!today.volumes.contains(label)) texts.push_back(fmt::format("исчез том {}: {}", label, size_text(bytes)));
  }
  return texts;
}

std::vector<std::string> dbms_changes(const DbmsSettings& stored, const DbmsSettings& fresh) {
  std::vector<std::string> texts;
  const auto same = [](const auto& v) { return v; };
  note_change(texts, stored.max_server_memory_mb, fresh.max_server_memory_mb, "память SQL Server: {} → {}",
              memory_gb);
  note_change(texts, stored.maxdop, fresh.maxdop, "MAXDOP {} → {}", same);
  note_change(texts, stored.cost_threshold, fresh.cost_threshold, "порог параллельности {} → {}", same);
  note_change(texts, stored.optimize_for_ad_hoc, fresh.optimize_for_ad_hoc, "optimize for ad hoc workloads: {} → {}",
              on_off);
  note_change(texts, stored.tempdb_data_files, fresh.tempdb_data_files, "файлов tempdb {} → {}", same);
  note_change(texts, stored.version, fresh.version, "SQL Server {} → {}", same);
  note_change(texts, stored.edition, fresh.edition, "редакция SQL Server: {} → {}", same);
  return texts;
}

}  // namespace qel_executor::collector::server_facts
