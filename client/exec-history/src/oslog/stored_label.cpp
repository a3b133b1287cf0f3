/*
 * Works out grouping labels for moments already in the store, from the title and details text they
 * were saved with. The filling pass first asks the store for its mark and does nothing without it.
 * It then walks the unlabelled moments page by page in id order, derives a label for each where
 * the text allows one, and writes each page's labels before reading the next. An error from the
 * store ends the pass, with the pages written so far left as they are.
 */
#include "oslog/stored_label.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "oslog/label.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_history/oslog/cron.hpp"

namespace qel_exec_history::oslog::stored_label {

namespace ms = qel_metrics_store;

namespace {

// Moments labelled a transaction.
constexpr std::uint64_t kBatch = 1000;

// A first line this long may have been cut where a held message or the
// details cut it.
constexpr std::size_t kMayBeCut = kDetailsChars - 128;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "Source 4625: …", as a title names an event's code.
std::optional<std::string> code_of(const ms::Moment& moment) {
  const std::string_view title = moment.title;
  // The space matters: without it a source whose name merely begins the title's first word would
  // match.
  if (!title.starts_with(moment.source + " ")) return std::nullopt;
  std::size_t end = moment.source.size() + 1;
  const std::size_t from = end;
  while (end < title.size() && is_digit(title[end])) ++end;
  // Digits must run to a colon or the title's end: for source "disk", "disk 7: bad block" and
  // "disk 7" both give "7", while "disk 7a" gives none.
  if (end == from || (end < title.size() && title[end] != ':')) return std::nullopt;
  return std::string(title.substr(from, end - from));
}

// The first line of the message or data the details end with.
std::optional<std::string> first_line_of(std::string_view details) {
  for (const std::string_view head : {"\nСообщение:\n", "\nДанные:\n"}) {
    const auto at = details.find(head);
    if (at == std::string_view::npos) continue;
    const std::string line = first_line(details.substr(at + head.size()));
    if (line.ends_with("…") || qel_base::unicode::count_scalars(line) >= kMayBeCut) return std::nullopt;
    return line;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> label_of(const ms::Moment& moment) {
  if (!moment.details || moment.details->starts_with("Пояснение: ")) return std::nullopt;
  auto line = first_line_of(*moment.details);
  if (!line) return std::nullopt;
  // Tried only after the line passed the cut test, so a moment with a cut line gets no label even
  // if its title holds a code.
  if (auto code = code_of(moment)) return code;
  return fold::label_key(fold::masked_label(*line));
}

ms::StoreResult<std::size_t> fill(ms::MetricsStore& store) {
  auto marked = store.meta_get(ms::moments::kUnlabelledKey);
  if (!marked) return std::unexpected(std::move(marked.error()));
  if (!*marked) return std::size_t{0};
  std::size_t labelled = 0;
  for (std::int64_t after = 0;;) {
    auto rows = ms::moments::unlabelled(store, "oslog", after, kBatch);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<std::pair<std::int64_t, std::string>> labels;
    for (const auto& row : *rows) {
      if (auto label = label_of(row.moment)) labels.emplace_back(row.id, std::move(*label));
      // Moves on for rows without a label too; otherwise a page of such rows would be read again
      // forever.
      after = row.id;
    }
    // A short page is the last: 2500 rows take pages of 1000, 1000 and 500, while 2000 take a
    // third, empty one, which still reaches the write below with last set.
    const bool last = rows->size() < kBatch;
    if (auto written = ms::moments::label_unlabelled(store, labels, last); !written) return std::unexpected(std::move(written.error()));
    labelled += labels.size();
    if (last) return labelled;
  }
}

}  // namespace qel_exec_history::oslog::stored_label
