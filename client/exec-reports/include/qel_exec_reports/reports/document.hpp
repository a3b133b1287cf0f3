// The performance report as the build fills it: eight blocks with their
// tables, charts and series references, the header, the passport and the
// view of all infobases.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_exec_reports/metrics/series_points.hpp"

namespace qel_exec_reports::reports {

// Holds a whole report as plain values: a document owns its blocks, each block owns its tables,
// and each table its rows, cells and optional row charts. Builders fill blocks one at a time,
// after which the readiness is recounted from their states. Missing data is an empty optional,
// kept apart from a measured zero or an empty list. Block ids double as indexes into the builder
// array, so their order and count matter outside these types.
enum class BlockId : std::uint8_t { Interface, Posting, Queries, Background, Users, Peaks, Resources, Capacity };
// Sizes the builder array, and nothing here ties it to the enum: adding a block id means raising
// it too, or indexing by the new id runs past the end.
inline constexpr std::size_t kBlockCount = 8;
enum class BlockScope : std::uint8_t { Infobase, Server };
// Zero is Ready, so a value-initialised BlockState{} reads as ready; ReportBlock starts from
// Collecting instead.
enum class BlockState : std::uint8_t { Ready, Collecting, NeedsEnable, Unavailable };
enum class EnableSource : std::uint8_t { Eventlog, Techlog, Bsp, Collector, Dbms };
enum class ChangeVerdict : std::uint8_t {
  Worse, Better, Same, FewData, ShortHistory, RulesChanged, Appeared, Gone, Remained, Borderline
};
// Percent and PercentPoints differ for the same change: a share going from 40 % to 50 % is 25 in
// the first and 10 in the second.
enum class AmountUnit : std::uint8_t { Percent, ApdexHundredths, PercentPoints, Hours };
enum class OperationKind : std::uint8_t { FormOpen, Posting, Report, Background, Other };

// These functions return views that own nothing, so the text behind them has to outlive the call;
// a view of a local string would dangle.
std::string_view block_id_text(BlockId id);
std::string_view block_state_text(BlockState state);
std::string_view enable_source_text(EnableSource source);
std::string_view verdict_text(ChangeVerdict verdict);
std::string_view amount_unit_text(AmountUnit unit);
std::string_view operation_kind_text(OperationKind kind);

// Half-open, in seconds: from 0 to 7200 takes in the hours starting at 0 and 3600, and a point at
// 7200 belongs to the next period.
struct ReportPeriod {
  std::int64_t from = 0;
  std::int64_t to = 0;
  friend bool operator==(const ReportPeriod&, const ReportPeriod&) = default;
};

struct CoverageGap {
  std::int64_t start = 0;
  std::int64_t end = 0;
  friend bool operator==(const CoverageGap&, const CoverageGap&) = default;
};

struct TableColumn {
  std::string id;
  std::string title;
  std::string unit;
  friend bool operator==(const TableColumn&, const TableColumn&) = default;
};

// The defaulted comparison is exact on the number: values that differ only by rounding make cells
// unequal, and a NaN cell is unequal even to itself.
struct TableCell {
  std::string text;
  std::optional<double> value;
  friend bool operator==(const TableCell&, const TableCell&) = default;
};

struct SpreadBin {
  std::uint64_t lo_us = 0;
  std::uint64_t hi_us = 0;
  std::uint64_t count = 0;
  friend bool operator==(const SpreadBin&, const SpreadBin&) = default;
};
struct SpreadChart {
  std::vector<SpreadBin> bins;
  friend bool operator==(const SpreadChart&, const SpreadChart&) = default;
};
struct SplitChart {
  std::uint64_t sql_pct = 0;
  std::uint64_t lock_pct = 0;
  std::uint64_t code_pct = 0;
  friend bool operator==(const SplitChart&, const SplitChart&) = default;
};
struct DayMedian {
  std::string date;  // %Y-%m-%d
  // None is a day without a median, which a chart must not draw as 0 µs.
  std::optional<std::uint64_t> median_us;
  friend bool operator==(const DayMedian&, const DayMedian&) = default;
};
struct DaysChart {
  std::vector<DayMedian> days;
  friend bool operator==(const DaysChart&, const DaysChart&) = default;
};
using RowChart = std::variant<SpreadChart, SplitChart, DaysChart>;

struct TableRow {
  // Cells carry no column id, so position is their only link to the table's columns; reordering
  // columns means reordering the cells of every row.
  std::vector<TableCell> cells;
  std::optional<std::string> series_ref;
  std::optional<RowChart> chart;
  friend bool operator==(const TableRow&, const TableRow&) = default;
};

struct ReportTable {
  std::string title;
  std::vector<TableColumn> columns;
  std::vector<TableRow> rows;
  bool rows_by_harm = false;
  friend bool operator==(const ReportTable&, const ReportTable&) = default;
};

struct ChangeAmount {
  double value = 0;
  AmountUnit unit = AmountUnit::Percent;
  friend bool operator==(const ChangeAmount&, const ChangeAmount&) = default;
};

struct ReportChange {
  ChangeVerdict verdict = ChangeVerdict::Same;
  // Optional because a verdict can stand without a number; test it before reading, as a default
  // ChangeAmount would pass for a real 0 %.
  std::optional<ChangeAmount> amount;
  std::string text;
  friend bool operator==(const ReportChange&, const ReportChange&) = default;
};

struct BlockHeadline {
  std::string text;
  std::optional<double> value;
  std::string unit;
  std::optional<ReportChange> change;
  friend bool operator==(const BlockHeadline&, const BlockHeadline&) = default;
};

// Both counts are unsigned, so compare before subtracting: 10 needed less 12 present wraps to
// 4294967294 instead of going below zero.
struct BlockHistory {
  std::uint32_t days = 0;
  std::uint32_t need_days = 0;
  friend bool operator==(const BlockHistory&, const BlockHistory&) = default;
};

// The defaults describe a block not built yet, and a block whose builder is empty keeps its
// initial form. With coverage, an empty gap list differs from none: it says the block has a source
// and no gaps. Read it together with the recording start, since time before that start is in
// neither the gaps nor the covered part.
struct ReportBlock {
  BlockId id = BlockId::Interface;
  std::string title;
  BlockScope scope = BlockScope::Infobase;
  BlockState state = BlockState::Collecting;
  std::optional<EnableSource> enable_source;
  BlockHistory history;
  std::optional<BlockHeadline> headline;
  // In the form series_ref_texts gives: series 7 over 0 to 7200 is "qel-metrics:7:0:7200:3600".
  // The period is part of the text, so the same series over another period has another reference.
  std::vector<std::string> series_refs;
  std::vector<std::string> spark_refs;
  std::vector<ReportTable> details;
  std::vector<EnableSource> sources;
  // None while the block has no source: nothing was measured, so no
  // coverage is claimed.
  std::optional<std::vector<CoverageGap>> coverage_gaps;
  // Where the recording of the block's series began, when that lies inside
  // the period: the stretch before it is no gap, nor is it covered.
  std::optional<std::int64_t> recorded_from;
  friend bool operator==(const ReportBlock&, const ReportBlock&) = default;
};

struct InfobasesView {
  ReportTable summary;
  std::optional<ReportTable> share_by_hour;
  friend bool operator==(const InfobasesView&, const InfobasesView&) = default;
};

struct ReportCompare {
  // The period compared against; the report's own is in the document.
  ReportPeriod period;
  std::optional<std::uint32_t> active_users;
  std::optional<std::uint32_t> compare_active_users;
  std::optional<std::string> users_note;
  friend bool operator==(const ReportCompare&, const ReportCompare&) = default;
};

// A stored count that does not follow later edits: change a block's state and it must be
// recounted. Each block has one state, so with eight blocks, 5 ready, 2 collecting and 1 needing a
// source enabled leave 0 unavailable.
struct Readiness {
  std::uint64_t total = 0;
  std::uint64_t ready = 0;
  std::uint64_t collecting = 0;
  std::uint64_t needs_enable = 0;
  std::uint64_t unavailable = 0;
  friend bool operator==(const Readiness&, const Readiness&) = default;
};

struct PassportFact {
  std::string label;
  std::string text;
  friend bool operator==(const PassportFact&, const PassportFact&) = default;
};
struct PassportWarning {
  std::string id;
  std::string text;
  // Set it for each warning, since one left at the default points the reader to the event log.
  EnableSource source = EnableSource::Eventlog;
  friend bool operator==(const PassportWarning&, const PassportWarning&) = default;
};
struct Passport {
  std::string summary;
  std::vector<PassportFact> facts;
  std::vector<PassportWarning> warnings;
  friend bool operator==(const Passport&, const Passport&) = default;
};

struct InfobaseRef {
  std::string id;
  std::string name;
  friend bool operator==(const InfobaseRef&, const InfobaseRef&) = default;
};

// One pinned series: the reference as the report holds it and its stretch.
struct SavedChartSeries {
  std::string series_ref;
  metrics::SeriesPoints series;
};

// Has no equality, unlike most of its parts; a defaulted one would first need one on
// SavedChartSeries. Look up APDEX targets with find: a kind may be absent, where at() throws and
// operator[] would insert a target of 0.
struct ReportDocument {
  std::string infobase;
  std::vector<InfobaseRef> infobases;
  std::optional<std::string> server;
  ReportPeriod period;
  std::optional<ReportCompare> compare;
  std::vector<ReportBlock> blocks;
  Readiness readiness;
  std::optional<Passport> passport;
  std::optional<InfobasesView> infobases_view;
  // One offset in seconds serves the whole document, so days keep the same boundaries even when
  // the period spans a clock change.
  std::int32_t day_utc_offset_s = 0;
  // Filled only by a build for saving.
  std::vector<std::string> rules_versions;
  std::vector<SavedChartSeries> chart_points;
  std::vector<metrics::MomentRow> change_marks;
  // Profile targets in microseconds; kinds absent use the defaults.
  std::map<OperationKind, std::uint64_t> apdex_targets;
};

// Counted from the blocks' states.
Readiness count_readiness(const std::vector<ReportBlock>& blocks);

}  // namespace qel_exec_reports::reports
