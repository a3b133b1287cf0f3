// One description of each report record's members in declared order, for
// the text writer and the value writer alike.
#pragma once

#include "qel_exec_reports/reports/document.hpp"

namespace qel_exec_reports::reports::document::members {

// Writes a bare value, so the caller supplies the key. Both bounds go out unconverted.
template <class W>
void period(W& out, std::int64_t from, std::int64_t to) {
  out.begin_object();
  out.key("from").integer(from);
  out.key("to").integer(to);
  out.end_object();
}

// The kind member tells a reader which members follow: bins for spread, three percentages for
// split, a list of days for days. The last branch assumes the remaining alternative, so another
// chart type added to the variant without its own branch would make std::get throw.
template <class W>
void chart(W& out, const RowChart& chart) {
  out.begin_object();
  if (const auto* spread = std::get_if<SpreadChart>(&chart)) {
    out.key("kind").string("spread");
    out.key("bins").begin_array();
    for (const auto& bin : spread->bins) {
      out.begin_object();
      out.key("lo_us").unsigned_integer(bin.lo_us);
      out.key("hi_us").unsigned_integer(bin.hi_us);
      out.key("count").unsigned_integer(bin.count);
      out.end_object();
    }
    out.end_array();
  } else if (const auto* split = std::get_if<SplitChart>(&chart)) {
    out.key("kind").string("split");
    out.key("sql_pct").unsigned_integer(split->sql_pct);
    out.key("lock_pct").unsigned_integer(split->lock_pct);
    out.key("code_pct").unsigned_integer(split->code_pct);
  } else {
    out.key("kind").string("days");
    out.key("days").begin_array();
    for (const auto& day : std::get<DaysChart>(chart).days) {
      out.begin_object();
      out.key("date").string(day.date);
      // A day without a median stays in the list with null, which keeps it apart from a day that
      // is not listed and from a median of 0.
      if (day.median_us) {
        out.key("median_us").unsigned_integer(*day.median_us);
      } else {
        out.key("median_us").null();
      }
      out.end_object();
    }
    out.end_array();
  }
  out.end_object();
}

// Writes a bare object. Cells carry no column id, so a cell belongs to the column at the same
// position, and code that adds a column must add its cell at the same place in the rows.
template <class W>
void table(W& out, const ReportTable& table) {
  out.begin_object();
  out.key("title").string(table.title);
  out.key("columns").begin_array();
  for (const auto& column : table.columns) {
    out.begin_object();
    out.key("id").string(column.id);
    out.key("title").string(column.title);
    out.key("unit").string(column.unit);
    out.end_object();
  }
  out.end_array();
  out.key("rows").begin_array();
  for (const auto& row : table.rows) {
    out.begin_object();
    out.key("cells").begin_array();
    for (const auto& cell : row.cells) {
      out.begin_object();
      out.key("text").string(cell.text);
      out.key("value").optional_number(cell.value);
      out.end_object();
    }
    out.end_array();
    out.key("series_ref").optional_string(row.series_ref);
    // The key is written in both cases, so a row without a chart shows null. The chart template
    // writes a bare object and relies on the key placed before it.
    if (row.chart) {
      out.key("chart");
      chart(out, *row.chart);
    } else {
      out.key("chart").null();
    }
    out.end_object();
  }
  out.end_array();
  out.key("rows_by_harm").boolean(table.rows_by_harm);
  out.end_object();
}

// The change has two levels of absence. Without a change the whole member is null; with a change
// that has no amount, the verdict and text are still written and the amount alone is null.
template <class W>
void headline(W& out, const BlockHeadline& headline) {
  out.begin_object();
  out.key("text").string(headline.text);
  out.key("value").optional_number(headline.value);
  out.key("unit").string(headline.unit);
  if (!headline.change) {
    out.key("change").null();
  } else {
    const auto& change = *headline.change;
    out.key("change").begin_object();
    out.key("verdict").string(verdict_text(change.verdict));
    if (change.amount) {
      out.key("amount").begin_object();
      out.key("value").number(change.amount->value);
      out.key("unit").string(amount_unit_text(change.amount->unit));
      out.end_object();
    } else {
      out.key("amount").null();
    }
    out.key("text").string(change.text);
    out.end_object();
  }
  out.end_object();
}

// Writes the same set of keys whatever the block holds, with null for an absent optional, so a
// reader need not test whether a key exists. It writes no key of its own and is used as an array
// element.
template <class W>
void block(W& out, const ReportBlock& block) {
  out.begin_object();
  out.key("id").string(block_id_text(block.id));
  out.key("title").string(block.title);
  // A scope other than Server is written as infobase, so a third scope would need a change here.
  out.key("scope").string(block.scope == BlockScope::Server ? "server" : "infobase");
  out.key("state").string(block_state_text(block.state));
  if (block.enable_source) {
    out.key("enable_source").string(enable_source_text(*block.enable_source));
  } else {
    out.key("enable_source").null();
  }
  out.key("history").begin_object();
  out.key("days").unsigned_integer(block.history.days);
  out.key("need_days").unsigned_integer(block.history.need_days);
  out.end_object();
  if (block.headline) {
    out.key("headline");
    headline(out, *block.headline);
  } else {
    out.key("headline").null();
  }
  out.key("series_refs").text_list(block.series_refs);
  out.key("spark_refs").text_list(block.spark_refs);
  out.key("details").begin_array();
  for (const auto& detail : block.details) table(out, detail);
  out.end_array();
  out.key("sources").begin_array();
  // These are plain array elements, so no key precedes them.
  for (auto source : block.sources) out.string(enable_source_text(source));
  out.end_array();
  // The key is written once ahead of the branch, because both branches then write just a value.
  // Null means the gaps are not given, which differs from an empty list of gaps.
  out.key("coverage_gaps");
  if (block.coverage_gaps) {
    std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
    // pair_list gets plain pairs, so a gap from 100 to 200 is passed as the pair 100, 200.
    for (const auto& gap : *block.coverage_gaps) gaps.emplace_back(gap.start, gap.end);
    out.pair_list(gaps);
  } else {
    out.null();
  }
  // Without it a reader would take the stretch before the first point for
  // covered, as no gap names it.
  if (block.recorded_from) {
    out.key("recorded_from").integer(*block.recorded_from);
  } else {
    out.key("recorded_from").null();
  }
  out.end_object();
}

// Writes its own key, unlike the block template, and therefore needs an open object around it.
template <class W>
void blocks(W& out, const std::vector<ReportBlock>& list) {
  out.key("blocks").begin_array();
  for (const auto& one : list) block(out, one);
  out.end_array();
}

// Writes its own key, also when the view is absent. The summary table is required within a view,
// while the share by hour may be null.
template <class W>
void infobases_view(W& out, const std::optional<InfobasesView>& view) {
  if (!view) {
    out.key("infobases_view").null();
    return;
  }
  out.key("infobases_view").begin_object();
  out.key("summary");
  table(out, view->summary);
  if (view->share_by_hour) {
    out.key("share_by_hour");
    table(out, *view->share_by_hour);
  } else {
    out.key("share_by_hour").null();
  }
  out.end_object();
}

// Writes a value with no key. A count of 0 stays 0 and is not turned into null.
template <class W>
void optional_u32(W& out, std::optional<std::uint32_t> value) {
  if (value) {
    out.unsigned_integer(*value);
  } else {
    out.null();
  }
}

// Writes its own key but has to supply the one for the nested period. Inside the body the name
// compare means the parameter, not this template.
template <class W>
void compare(W& out, const std::optional<ReportCompare>& compare) {
  if (!compare) {
    out.key("compare").null();
    return;
  }
  out.key("compare").begin_object();
  out.key("period");
  period(out, compare->period.from, compare->period.to);
  out.key("active_users");
  optional_u32(out, compare->active_users);
  out.key("compare_active_users");
  optional_u32(out, compare->compare_active_users);
  out.key("users_note").optional_string(compare->users_note);
  out.end_object();
}

// Null stands for a missing passport. A passport with no facts or warnings still gives an object
// with two empty arrays.
template <class W>
void passport(W& out, const std::optional<Passport>& passport) {
  if (!passport) {
    out.key("passport").null();
    return;
  }
  out.key("passport").begin_object();
  out.key("summary").string(passport->summary);
  out.key("facts").begin_array();
  for (const auto& fact : passport->facts) {
    out.begin_object();
    out.key("label").string(fact.label);
    out.key("text").string(fact.text);
    out.end_object();
  }
  out.end_array();
  out.key("warnings").begin_array();
  for (const auto& warning : passport->warnings) {
    out.begin_object();
    out.key("id").string(warning.id);
    out.key("text").string(warning.text);
    out.key("source").string(enable_source_text(warning.source));
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

// The sequence of calls fixes the order of members in the output. Readiness is written as stored
// and not recounted from the blocks, so both must agree before this runs.
template <class W>
void document(W& out, const ReportDocument& doc) {
  out.begin_object();
  out.key("day_utc_offset_s").integer(doc.day_utc_offset_s);
  out.key("header").begin_object();
  out.key("server").optional_string(doc.server);
  out.key("infobase").string(doc.infobase);
  out.key("infobases").begin_array();
  for (const auto& infobase : doc.infobases) {
    out.begin_object();
    out.key("id").string(infobase.id);
    out.key("name").string(infobase.name);
    out.end_object();
  }
  out.end_array();
  // The period needs its key here, while compare on the next step, and later passport,
  // infobases_view and blocks, write theirs themselves. Adding a key before those would leave it
  // without a value.
  out.key("period");
  period(out, doc.period.from, doc.period.to);
  compare(out, doc.compare);
  out.end_object();
  out.key("readiness").begin_object();
  out.key("total").unsigned_integer(doc.readiness.total);
  out.key("ready").unsigned_integer(doc.readiness.ready);
  out.key("collecting").unsigned_integer(doc.readiness.collecting);
  out.key("needs_enable").unsigned_integer(doc.readiness.needs_enable);
  out.key("unavailable").unsigned_integer(doc.readiness.unavailable);
  out.end_object();
  passport(out, doc.passport);
  infobases_view(out, doc.infobases_view);
  blocks(out, doc.blocks);
  out.end_object();
}

}  // namespace qel_exec_reports::reports::document::members
