// The interface block: the full time of the key operations as the user saw
// it, with their APDEX, or the server side of form opens from the tech log.
#include <fmt/format.h>

#include <algorithm>

#include "qel_exec_reports/reports/apdex.hpp"
#include "qel_exec_reports/reports/blocks/capacity.hpp"
#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/blocks/interface.hpp"
#include "qel_exec_reports/reports/helpers.hpp"
#include "qel_exec_reports/reports/operation_load.hpp"
#include "qel_exec_reports/reports/operation_rows.hpp"

namespace qel_exec_reports::reports::blocks::interface {

namespace {

namespace ms = qel_metrics_store;

constexpr format::PluralForms kMeasurements{"замер", "замера", "замеров"};
constexpr format::PluralForms kBases{"база", "базы", "баз"};
constexpr format::PluralForms kFormOpens{"открытие формы", "открытия формы", "открытий форм"};
// The genitive after «из» and «всех» has the same form for few and many, so the second and third
// entries match.
constexpr format::PluralForms kOperationsGenitive{"операции", "операций", "операций"};
constexpr std::string_view kUserTime = "полное время у пользователя";
constexpr std::string_view kServerSide = "только серверная часть, без времени на компьютере пользователя";
constexpr std::string_view kMaybeDefault = "возможно, по умолчанию";
constexpr std::string_view kPerWeight = "на единицу веса";

// Copies the arguments with another list of infobases. The values are given by position, so their
// order must follow the fields of BlockArgs.
build::BlockArgs narrowed(const build::BlockArgs& args, const std::vector<std::string>& labels) {
  return {args.period,  args.compare,       labels,         args.all,   args.infobase_name, args.store,
          args.day_utc_offset_s, args.apdex_targets, args.all_labels, args.hosts, args.deferred,      args.catalog,
          args.snapshots};
}

// Treats an empty set of comparisons like a missing one, so callers need a single test.
std::optional<operations::Comparisons> present(std::optional<operations::Comparisons> comparisons) {
  if (comparisons && comparisons->empty()) return std::nullopt;
  return comparisons;
}

// «APDEX 0,75 — удовлетворительно» over the scored operations of 30
// executions or more.
std::optional<std::string> apdex_piece(const std::vector<KeyOperation>& entries) {
  // The counts are multiplied by up to 200 before the division, which could overflow 64 bits.
  __extension__ using Wide = unsigned __int128;
  Wide satisfied = 0;
  Wide tolerating = 0;
  Wide n = 0;
  for (const auto& entry : entries) {
    // An operation without a target cannot be scored and would distort the total.
    if (entry.operation.target_origin == static_cast<std::uint8_t>(apdex::TargetSource::None)) continue;
    const auto score = apdex_score(entry.operation.durations, entry.operation.target_us);
    if (!score) continue;
    satisfied += score->satisfied;
    tolerating += score->tolerating;
    n += score->satisfied + score->tolerating + score->frustrated;
  }
  // The limit applies to the sum over the scored operations, not to each one. It also keeps n
  // above zero for the division.
  if (n < 30) return std::nullopt;
  // Adding n before dividing by 2n rounds to the nearest hundredth in whole numbers. With 60
  // satisfied and 30 tolerating of 100, 15100 / 200 gives 75, that is 0,75.
  const Wide h = (200 * satisfied + 100 * tolerating + n) / (2 * n);
  const auto hundredths = static_cast<std::uint8_t>(h >= 100 ? 100 : h);
  return fmt::format("APDEX {} — {}", apdex::format_hundredths(hundredths), apdex_rating(hundredths));
}

// Says how many targets look like defaults: nothing for none of 5, the «всех» wording for 5 of 5,
// and a count for 3 of 5.
std::optional<std::string> maybe_default_piece(const std::vector<KeyOperation>& entries) {
  const auto k = static_cast<std::uint64_t>(std::ranges::count_if(entries, &KeyOperation::default_like));
  const std::uint64_t w = entries.size();
  if (k == 0) return std::nullopt;
  if (k == w) return fmt::format("цели всех {} {} — {}", w, format::plural(w, kOperationsGenitive), kMaybeDefault);
  return fmt::format("у {} из {} {} цель — {}", k, w, format::plural(w, kOperationsGenitive), kMaybeDefault);
}

ReportTable key_operations_table(const std::vector<KeyOperation>& entries, bool several) {
  ReportTable table{fmt::format("Ключевые операции — {}", kUserTime), operations::table_columns(), {}, true};
  // These two columns must stay last and in this order, since key_operation_row appends the target
  // cell and then the APDEX cell.
  table.columns.push_back(block::unitless_column("target", "Цель"));
  table.columns.push_back(block::unitless_column("apdex", "APDEX"));
  for (const auto& entry : entries)
    if (auto row = key_operation_row(entry, several)) table.rows.push_back(std::move(*row));
  return table;
}

// Operations measured per unit of weight are left out unless with_long is set, because their times
// are not comparable with ordinary durations.
std::vector<operations::OperationSummary> summaries_of(const std::vector<KeyOperation>& entries, bool with_long) {
  std::vector<operations::OperationSummary> out;
  for (const auto& entry : entries)
    if (with_long || !entry.per_weight) out.push_back(entry.operation);
  return out;
}

// Form opens of the infobases the library does not measure.
ms::StoreResult<void> add_unmeasured_forms(const build::BlockArgs& args, const std::vector<std::string>& without, ReportBlock& block) {
  // Both loads below use the narrowed scope, so infobases that have measurements do not enter this
  // table.
  const auto scope = narrowed(args, without);
  auto forms = operations::load(scope, {args.period, operations::rows_of_kind(OperationKind::FormOpen), ms::Breakdown::None, false});
  if (!forms) return std::unexpected(std::move(forms.error()));
  const auto& ops = forms->summaries;
  // Without a single timed form open the block stays as it was, with neither an empty table nor
  // the tech log as a source.
  if (std::ranges::none_of(ops, [](const auto& op) { return op.durations.count() > 0; })) return {};
  auto comparisons = operations::load_kind(scope, false, operations::rows_of_kind(OperationKind::FormOpen));
  if (!comparisons) return std::unexpected(std::move(comparisons.error()));
  auto table = operations::table(fmt::format("Открытие форм баз без замеров БСП — {}", kServerSide), ops, true);
  if (*comparisons) operations::add_change_column(table, ops, **comparisons);
  block.details.push_back(std::move(table));
  block.sources.push_back(EnableSource::Techlog);
  return {};
}

// Builds the block from the library's measurements. Infobases without them are named in the
// headline and get a separate table of server-side form opens at the end.
ms::StoreResult<ReportBlock> with_measurements(const build::BlockArgs& args, const apdex::bsp::TargetsByBase& targets,
                                               const operations::LoadedOperations& loaded) {
  const auto& labels = args.infobase_labels;
  const auto without = bases_without_bsp(labels, loaded.summaries);
  std::vector<std::string> measured;
  for (const auto& label : labels)
    if (std::ranges::find(without, label) == without.end()) measured.push_back(label);
  auto techlog_hours = capacity::covered_hours(args, measured, args.period.from, args.period.to);
  if (!techlog_hours) return std::unexpected(std::move(techlog_hours.error()));
  // Coverage is the union of the hours with measurements and the hours the tech log covers for the
  // measured infobases.
  std::vector<std::int64_t> hours = loaded.covered_hours;
  hours.insert(hours.end(), techlog_hours->begin(), techlog_hours->end());
  // std::unique removes adjacent duplicates only, so the hours have to be sorted first; otherwise
  // an hour found in both sources would stay twice.
  std::ranges::sort(hours);
  hours.erase(std::unique(hours.begin(), hours.end()), hours.end());
  ReportBlock block = block::new_with_coverage(BlockId::Interface, args, hours, EnableSource::Bsp);

  const auto entries = key_operation_entries(loaded.summaries, targets);
  // The headline is built from ordinary operations alone, while the table and the APDEX piece also
  // take those measured per unit of weight.
  const auto usual = summaries_of(entries, false);
  auto comparisons = operations::load_kind(args, true, nullptr);
  if (!comparisons) return std::unexpected(std::move(comparisons.error()));
  const auto compared = present(std::move(*comparisons));
  block.headline = operations::kind_headline(usual, compared, "замеров обычных ключевых операций нет", kMeasurements);

  // The headline made above becomes the first piece, so it must be set before this line and is
  // replaced by the joined text afterwards.
  std::vector<std::string> pieces{block.headline->text};
  if (auto piece = apdex_piece(entries)) pieces.push_back(std::move(*piece));
  pieces.emplace_back(kUserTime);
  if (!without.empty())
    pieces.push_back(fmt::format("{} без замеров БСП — только серверная часть", format::counted(without.size(), kBases)));
  if (auto piece = maybe_default_piece(entries)) pieces.push_back(std::move(*piece));
  std::string text;
  for (const auto& piece : pieces) text += (text.empty() ? "" : " · ") + piece;
  block.headline->text = std::move(text);

  const bool several = labels.size() >= 2;
  block.details.clear();
  if (!entries.empty()) {
    block.details.push_back(key_operations_table(entries, several));
    // The entries keep the order of load_operations, which sorts by harm, so the front one is the
    // most harmful operation and gets the time split.
    auto split = operations::time_split(entries.front().operation, args.period, several, args.day_utc_offset_s);
    if (entries.front().per_weight) split.title = fmt::format("{}, время {}", split.title, kPerWeight);
    block.details.push_back(std::move(split));
  }
  if (compared) {
    // The change column belongs to the table ranked by harm, not to the time split. With no
    // entries there is no table and nothing is added.
    const auto ranked = std::ranges::find_if(block.details, &ReportTable::rows_by_harm);
    if (ranked != block.details.end()) operations::add_change_column(*ranked, summaries_of(entries, true), *compared);
  }
  if (!without.empty())
    if (auto added = add_unmeasured_forms(args, without, block); !added) return std::unexpected(std::move(added.error()));
  return block;
}

// Falls back to form opens from the tech log when no hour is covered by measurements. It shows the
// server side alone, and the headline says so.
ms::StoreResult<ReportBlock> from_form_opens(const build::BlockArgs& args, const apdex::bsp::TargetsByBase& targets) {
  auto loaded = operations::load(args, {args.period, operations::rows_of_kind(OperationKind::FormOpen), ms::Breakdown::PerDay, false});
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto comparisons = operations::load_kind(args, false, operations::rows_of_kind(OperationKind::FormOpen));
  if (!comparisons) return std::unexpected(std::move(comparisons.error()));
  ReportBlock block = needs_techlog(BlockId::Interface, args, *loaded);
  // With no tech log hours either, the block made by needs_techlog is returned unchanged.
  if (loaded->covered_hours.empty()) return block;

  const auto& ops = loaded->summaries;
  block.headline = operations::kind_headline(ops, present(*comparisons), "открытий форм в техжурнале нет", kFormOpens);
  block.headline->text = fmt::format("{} · {}", block.headline->text, kServerSide);
  const bool several = args.infobase_labels.size() >= 2;
  block.details.clear();
  if (!ops.empty()) {
    auto table = operations::table("Открытие форм — серверная часть", ops, several);
    if (*comparisons) operations::add_change_column(table, ops, **comparisons);
    block.details.push_back(std::move(table));
    // The split needs durations, so it takes the first operation that has some; if none has, the
    // table stands alone.
    const auto first = std::ranges::find_if(ops, [](const auto& op) { return op.durations.count() > 0; });
    if (first != ops.end()) block.details.push_back(operations::time_split(*first, args.period, false, args.day_utc_offset_s));
  }
  // A base may be listed with an empty set of targets, so the sets are looked into. The hint about
  // setting up the export is added when no base has a target or no infobase is chosen.
  const bool no_targets = std::ranges::none_of(targets, [](const auto& base) { return !base.second.targets.empty(); });
  if (no_targets || args.infobase_labels.empty()) {
    block.headline->text = fmt::format(
        "{} · замеров времени (БСП) {} ещё не было — выгрузку настраивают на экране «Что нужно для полного отчёта»",
        block.headline->text, args.infobase_labels.size() >= 2 ? "по этим базам" : "по этой базе");
  }
  return block;
}

}  // namespace

// Targets are read first because load_operations writes them into the operations. The passed block
// is not used, and the first failed read ends the build with its error.
ms::StoreResult<build::BuiltBlock> build(const build::BlockArgs& args, ReportBlock) {
  auto targets = apdex::bsp::targets_of_base(args.store, args.infobase_labels);
  if (!targets) return std::unexpected(std::move(targets.error()));
  auto loaded = load_operations(args, *targets);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // One covered hour of measurements is enough to choose the measured variant for the whole block.
  auto block = loaded->covered_hours.empty() ? from_form_opens(args, *targets) : with_measurements(args, *targets, *loaded);
  if (!block) return std::unexpected(std::move(block.error()));
  return build::BuiltBlock{std::move(*block), std::nullopt};
}

}  // namespace qel_exec_reports::reports::blocks::interface
