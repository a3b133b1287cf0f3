// The Russian text of the report digest: one line a fact, no line break at
// the end, and never the server's name.
#include <fmt/format.h>

#include "qel_base/unicode.hpp"
#include "qel_executor/collector/overload/overload.hpp"
#include "reports_mcp/digest.hpp"

namespace qel_executor::reports_mcp::digest {
namespace {

using collector::overload::format_days;
using collector::overload::format_minute;
using reports::BlockState;
using reports::EnableSource;

// Caps how many marks the digest prints. The cut keeps the front of the list in the order given,
// so the closing line's claim that the listed marks are the new ones holds only if the caller
// passes the newest first.
constexpr std::size_t kMarksListed = 50;

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a state is added. The empty string after it covers a value outside the enumerators.
std::string_view state_label(BlockState state) {
  switch (state) {
    case BlockState::Ready: return "готово";
    case BlockState::Collecting: return "собирается";
    case BlockState::NeedsEnable: return "нужно включить источник";
    case BlockState::Unavailable: return "недоступно";
  }
  return "";
}

std::string_view source_label(EnableSource source) {
  switch (source) {
    case EnableSource::Eventlog: return "журнал регистрации 1С";
    case EnableSource::Techlog: return "технологический журнал 1С";
    case EnableSource::Bsp: return "замеры «Оценки производительности» БСП";
    case EnableSource::Collector: return "счётчики ОС и кластера 1С";
    case EnableSource::Dbms: return "СУБД";
  }
  return "";
}

// Picks the Russian plural form. 11–14 must be tested first, because 11 also ends in 1 and 12 in
// 2: 21 gives «отметка», 3 gives «отметки», while 11, 112 and 5 give «отметок».
std::string marks_word(std::size_t n) {
  if (n % 100 >= 11 && n % 100 <= 14) return "отметок";
  if (n % 10 == 1) return "отметка";
  if (n % 10 >= 2 && n % 10 <= 4) return "отметки";
  return "отметок";
}

// Both ends and the day count take the same offset, so the dates shown and the number of days
// refer to the same local time.
std::string period_words(reports::ReportPeriod period, std::int32_t offset) {
  return fmt::format("с {} по {} ({})", format_minute(period.from, offset), format_minute(period.to, offset),
                     format_days(period.from, period.to, offset));
}

void append_marks(std::vector<std::string>& lines, const std::vector<collector::digest::DigestChangeMark>& marks,
                  std::int32_t offset) {
  if (marks.empty()) {
    lines.emplace_back("Отметок изменений за периоды нет.");
    return;
  }
  lines.emplace_back("Отметки изменений за период отчёта и период сравнения:");
  for (std::size_t i = 0; i < marks.size() && i < kMarksListed; ++i) {
    lines.push_back(fmt::format("— {}: {}.", format_minute(marks[i].ts, offset), marks[i].title));
  }
  // Exactly 50 marks add no closing line, and the strict comparison keeps the unsigned subtraction
  // from wrapping. With 53 marks the rest is 3: «Ещё 3 отметки, в списке — 50 новых.»
  if (marks.size() > kMarksListed) {
    const std::size_t rest = marks.size() - kMarksListed;
    lines.push_back(fmt::format("Ещё {} {}, в списке — {} новых.", rest, marks_word(rest), kMarksListed));
  }
}

}  // namespace

// Cuts after the first whole character rather than the first byte, since a Cyrillic letter takes
// two bytes in UTF-8. Empty text returns early because there is no character to decode at position
// 0.
std::string capitalize_first(std::string_view text) {
  if (text.empty()) return {};
  const std::size_t first = qel_base::unicode::decode_at(text, 0).length;
  return qel_base::unicode::to_upper(text.substr(0, first)) + std::string(text.substr(first));
}

// The value "all" selects the wording for several bases, and anything else means one base. The
// names come from `infobases` in both cases; the text of `infobase` itself is not printed.
std::string scope_text(const std::string& infobase, std::span<const reports::InfobaseRef> infobases) {
  std::vector<std::string> names;
  for (const auto& entry : infobases) names.push_back(fmt::format("«{}»", entry.name));
  if (infobase != "all") return fmt::format("база {}", fmt::join(names, ", "));
  if (names.empty()) return "все базы: ни одна не отмечена для отчётов";
  return fmt::format("все базы отчёта ({}): {}", names.size(), fmt::join(names, ", "));
}

// The result has at least one line: one without a passport, two for a passport without warnings,
// otherwise the summary, a heading and a line per warning. Two warnings make four lines.
std::vector<std::string> passport_warnings_text(const std::optional<reports::Passport>& passport) {
  if (!passport) return {"Паспорт сервера ещё не собран."};
  std::vector<std::string> lines{fmt::format("Паспорт сервера: {}.", passport->summary)};
  if (passport->warnings.empty()) {
    lines.emplace_back("Предупреждений паспорта нет.");
    return lines;
  }
  lines.push_back(fmt::format("Предупреждения паспорта ({}):", passport->warnings.size()));
  for (const auto& warning : passport->warnings) lines.push_back(fmt::format("— {}", warning.text));
  return lines;
}

// Collects sentences that carry their own full stops, then joins them with spaces into one line.
// `all` matters only for the scope wording, and server scope takes precedence over it.
std::string block_paragraph(std::size_t number, const reports::DigestBlock& digest, bool all, std::int32_t offset) {
  const auto& block = digest.block;
  std::string_view scope = "по базе";
  if (block.scope == reports::BlockScope::Server) {
    scope = "по серверу";
  } else if (all) {
    scope = "по базам отчёта";
  }
  std::string tail;
  // The tail goes before the first sentence's full stop, so the headline and its change need no
  // closing punctuation of their own. Without a headline, the sentence ends at the state.
  if (block.headline) {
    tail = ": " + block.headline->text;
    if (block.headline->change) tail += ", " + block.headline->change->text;
  }
  std::vector<std::string> pieces{
      fmt::format("{}. {} ({}) — {}{}.", number, block.title, scope, state_label(block.state), tail)};
  const auto& history = block.history;
  // A need of 0 days means the block depends on no history, so nothing is said. With 3 of 7 days,
  // a collecting block reports its progress and a ready one is marked preliminary; other states
  // stay silent.
  if (history.need_days != 0) {
    if (block.state == BlockState::Collecting) {
      pieces.push_back(fmt::format("Истории {} из {} дней.", history.days, history.need_days));
    } else if (block.state == BlockState::Ready && history.days < history.need_days) {
      pieces.push_back(fmt::format("Число предварительное: истории {} из {} дней.", history.days, history.need_days));
    }
  }
  if (!digest.coverage) {
    pieces.emplace_back("Источник: пока нет.");
  } else if (digest.coverage->gaps == 0) {
    pieces.push_back(fmt::format("Покрытие периода {} %.", digest.coverage->percent));
  } else {
    pieces.push_back(fmt::format("Покрытие периода {} %, разрывов: {}.", digest.coverage->percent, digest.coverage->gaps));
  }
  // The start of recording is printed only beside coverage. Without coverage the paragraph has
  // just said there is no source, and a recording date would contradict that.
  if (digest.coverage && block.recorded_from) {
    pieces.push_back(fmt::format("Запись идёт с {}: раньше точек в хранилище нет.", format_minute(*block.recorded_from, offset)));
  }
  if (!block.sources.empty()) {
    // Views are enough here because source_label returns string literals, which outlive this
    // vector.
    std::vector<std::string_view> labels;
    for (const auto source : block.sources) labels.push_back(source_label(source));
    pieces.push_back(fmt::format("Источники: {}.", fmt::join(labels, ", ")));
  }
  return fmt::format("{}", fmt::join(pieces, " "));
}

std::string digest_text(const reports::ReportDocument& document, const std::vector<reports::DigestBlock>& blocks,
                        const std::optional<std::vector<collector::digest::DigestChangeMark>>& marks,
                        std::int32_t offset) {
  const auto& r = document.readiness;
  std::vector<std::string> lines{
      fmt::format("Отчёт о производительности {}, {}.", period_words(document.period, offset),
                  scope_text(document.infobase, document.infobases)),
      fmt::format("Готово блоков: {} из {}; собирают историю: {}; ждут включения источника: {}; недоступны: {}.",
                  r.ready, r.total, r.collecting, r.needs_enable, r.unavailable)};
  // The note becomes a sentence of its own after the comparison period, hence the capital letter,
  // the leading space and the added full stop.
  if (document.compare) {
    const auto& note = document.compare->users_note;
    lines.push_back(fmt::format("Сравнение: {}.{}", period_words(document.compare->period, offset),
                                note ? fmt::format(" {}.", capitalize_first(*note)) : ""));
  }
  // The returned vector is a temporary that lives until the loop ends, so its strings can be moved
  // out.
  for (auto& line : passport_warnings_text(document.passport)) lines.push_back(std::move(line));
  lines.emplace_back("Блоки:");
  const bool all = document.infobase == "all";
  for (std::size_t i = 0; i < blocks.size(); ++i) lines.push_back(block_paragraph(i + 1, blocks[i], all, offset));
  // Absent marks and an empty list differ: without a value the digest says nothing of marks, while
  // an empty list gets the sentence that there are none.
  if (marks) append_marks(lines, *marks, offset);
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace qel_executor::reports_mcp::digest
