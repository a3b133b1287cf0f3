/*
 * Builds the JSON line for one log event. Time, level and target go in first, then the properties,
 * the message and the event's fields, and a later member replaces an earlier one of the same name.
 * Message and field texts are masked on the way, and values under secret names are replaced whole.
 */
#include "seq_clef.hpp"

#include <cmath>
#include <variant>

#include "http_outbound_mask.hpp"
#include "qel_observability/logged_text.hpp"
#include "qel_base/rfc3339.hpp"

namespace qel_observability::seq {

namespace {

using Json = qel_base::json::Value;

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

// Texts made from debug forms lose the quotes at their ends, as Seq shows them.
std::string_view trim_quotes(std::string_view text) {
  // Only the ends are trimmed: "a"b" becomes a"b. A text of nothing but quotes becomes empty.
  const auto begin = text.find_first_not_of('"');
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of('"') - begin + 1);
}

std::string masked(std::string_view text) { return outbound_mask::mask_text(text, {}); }

// A field's text may come from outside in any size.
std::string masked_field(std::string_view text) { return logged_text::masked_bounded(text, masked); }

Json field_json(const FieldValue& value) {
  return std::visit(Overload{
                        [](double v) {
                          if (std::isfinite(v)) return Json(v);
                          // NaN is tested first because `v > 0` is false for it, which would show
                          // it as "-inf".
                          return Json(std::isnan(v) ? "NaN" : v > 0 ? "inf" : "-inf");
                        },
                        [](const std::string& v) { return Json(masked_field(v)); },
                        [](const DebugText& v) { return Json(masked_field(trim_quotes(v.text))); },
                        [](const auto& v) { return Json(v); },
                    },
                    value);
}

}  // namespace

std::string_view clef_level(Level level) {
  switch (level) {
    case Level::Trace: return "Verbose";
    case Level::Debug: return "Debug";
    case Level::Info: return "Information";
    case Level::Warn: return "Warning";
    case Level::Error: return "Error";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "Information";
}

std::string clef_line(const Event& event, const Properties& properties,
                      std::chrono::system_clock::time_point handled_at) {
  Json record = Json::object();
  record["@t"] = qel_base::rfc3339::format(handled_at, {.fraction = qel_base::rfc3339::Fraction::Millis});
  record["@l"] = clef_level(event.level);
  record["target"] = event.target;
  for (const auto& [key, value] : properties) record[key] = value;
  if (!event.message.empty()) record["@m"] = masked(trim_quotes(event.message));
  for (const Field& field : event.fields) {
    // A field named "message" replaces the event's own text under "@m". The conditional makes a
    // temporary string, which the const reference keeps alive to the end of the loop body.
    const std::string& name = field.name == "message" ? std::string("@m") : field.name;
    // The check uses the name as logged, not the renamed one.
    record[name] = outbound_mask::is_secret_field_name(field.name) ? Json(outbound_mask::hidden_field_value(field.name, {}))
                                                                   : field_json(field.value);
  }
  return qel_base::json::write_compact(record);
}

}  // namespace qel_observability::seq
