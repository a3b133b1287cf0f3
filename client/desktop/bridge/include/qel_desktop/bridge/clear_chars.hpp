// How much clear text a tool call carries. A tool that echoes what it is
// given hands it back with every value of the profile, and every value
// restored from a pseudonym, remasked wherever it occurs: each character the
// service writes in the clear is room for a guess that the echo confirms or
// denies, whether any of it is real or not. So the count is of the text
// alone: every string of `args` and `meta`, member names included, outside
// the spans where the reverse unmasking restored a value (a pseudonym the
// service was given is never its own text), and the written form of every
// number. Left out is only what the service cannot choose: the member names
// and enum values of the tool's own schema, and the strings the schema pins
// by `format` to a date, a time, a moment or a UUID, where the text has that
// shape (checked here: no validator of ours asserts a format).
#pragma once

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "qel_desktop/bridge/classify.hpp"

namespace qel_desktop::bridge::clear_chars {

// The strings of `args` that hold restored values, each with its spans.
using RestoredStrings =
    std::unordered_map<const Json*, const std::vector<qel_exec_core::anonymizer::contour_reverse::RestoredSpan>*>;
RestoredStrings restored_strings(const Json& args,
                                 const qel_exec_core::anonymizer::contour_reverse::RestoredSpans& spans);

// The call's clear text in characters, which are Unicode code points, never
// bytes: a guess in Cyrillic costs what the same guess in Latin letters
// does. Counting stops once past `bound`; a count above `bound` is then no
// more exact. `input_schema` is the tool's, null when there is none.
std::size_t count(const ToolCallRequest& request, const Json& input_schema, std::size_t bound);

// The same count of one value that no schema describes.
std::size_t count_value(const Json& value, std::size_t bound);

}  // namespace qel_desktop::bridge::clear_chars
