/*
 * Builds a shortened JSON form of a report directly as Value objects, apart from the member
 * templates that serve the full document. Each serializer sets one key in an object the caller
 * owns, so the calls don't depend on one another. A missing optional section becomes null. Inside
 * a section a missing value is left out instead, except a block's headline, which becomes null.
 */
#include "qel_exec_reports/reports/digest.hpp"

#include "qel_exec_reports/reports/value_writer.hpp"

namespace qel_exec_reports::reports {

using qel_base::json::Value;

namespace {

// The value, change and amount keys are absent when there is nothing to write, while the full
// document writes null for them, so a reader of this form has to test for the key.
Value headline_value(const BlockHeadline& headline) {
  Value out{{"text", headline.text}, {"unit", headline.unit}};
  if (headline.value) out["value"] = number_value(headline.value);
  if (headline.change) {
    Value change{{"verdict", verdict_text(headline.change->verdict)}, {"text", headline.change->text}};
    if (headline.change->amount) {
      change["amount"] = Value{{"value", number_value(headline.change->amount->value)},
                               {"unit", amount_unit_text(headline.change->amount->unit)}};
    }
    out["change"] = std::move(change);
  }
  return out;
}

}  // namespace

// Null stands for marks that were not supplied, and an engaged but empty vector gives an empty
// array.
void serialize_change_marks(Value& object, const std::optional<std::vector<metrics::MomentRow>>& marks) {
  if (!marks) {
    object["change_marks"] = nullptr;
    return;
  }
  Value list = Value::array();
  for (const auto& mark : *marks) {
    Value one{{"kind", mark.kind}, {"ts", mark.ts}, {"title", mark.title}};
    if (mark.infobase) one["infobase"] = *mark.infobase;
    list.push_back(std::move(one));
  }
  object["change_marks"] = std::move(list);
}

// Carries the period and the note but not the two active user counts.
void serialize_compare(Value& object, const std::optional<ReportCompare>& compare) {
  if (!compare) {
    object["compare"] = nullptr;
    return;
  }
  Value out{{"period", Value{{"from", compare->period.from}, {"to", compare->period.to}}}};
  if (compare->users_note) out["users_note"] = *compare->users_note;
  object["compare"] = std::move(out);
}

// The passport's facts are not copied, just its summary and warnings.
void serialize_passport(Value& object, const std::optional<Passport>& passport) {
  if (!passport) {
    object["passport"] = nullptr;
    return;
  }
  Value warnings = Value::array();
  for (const auto& w : passport->warnings) {
    warnings.push_back(Value{{"id", w.id}, {"text", w.text}, {"source", enable_source_text(w.source)}});
  }
  object["passport"] = Value{{"summary", passport->summary}, {"warnings", std::move(warnings)}};
}

// Series references, detail tables and the enabling source of a block are not carried over.
// Coverage comes from the digest wrapper, not from the block inside it.
void serialize_block(Value& object, const std::vector<DigestBlock>& blocks) {
  Value list = Value::array();
  for (const auto& digest : blocks) {
    const auto& b = digest.block;
    Value sources = Value::array();
    for (auto source : b.sources) sources.push_back(enable_source_text(source));
    Value one{{"id", block_id_text(b.id)},
              {"title", b.title},
              {"scope", b.scope == BlockScope::Server ? "server" : "infobase"},
              {"state", block_state_text(b.state)},
              {"history", Value{{"days", b.history.days}, {"need_days", b.history.need_days}}},
              {"headline", b.headline ? headline_value(*b.headline) : Value(nullptr)},
              {"sources", std::move(sources)}};
    if (digest.coverage) one["coverage"] = Value{{"percent", digest.coverage->percent}, {"gaps", digest.coverage->gaps}};
    list.push_back(std::move(one));
  }
  object["blocks"] = std::move(list);
}

void serialize_period(Value& object, ReportPeriod period) { object["period"] = Value{{"from", period.from}, {"to", period.to}}; }

// Copies the counts as given, so they must have been tallied before this call.
void serialize_readiness(Value& object, const Readiness& r) {
  object["readiness"] = Value{{"total", r.total}, {"ready", r.ready}, {"collecting", r.collecting},
                              {"needs_enable", r.needs_enable}, {"unavailable", r.unavailable}};
}

}  // namespace qel_exec_reports::reports
