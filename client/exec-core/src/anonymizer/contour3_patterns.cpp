/*
 * Defines the patterns of the staging steps: one for pseudonyms, five for quantities behind a
 * bracketed label. The replacing code reads the groups by name, so renaming a group here breaks it
 * there.
 */
#include "qel_exec_core/anonymizer/contour3.hpp"

namespace qel_exec_core::anonymizer::contour3 {

// No word boundaries: a pseudonym glued into a longer word is replaced too.
constinit const regex_pack::BuiltinRegex PSEUDONYM_RE{
    R"re((?P<cat>counterparty|passport|os_user|email|phone|snils|user|args|host|path|sess|ws|ip|inn|job)_[0-9a-f]{8})re",
    "PSEUDONYM_RE must compile"};

// Longer unit forms stand before their beginnings: with "сек" first, "секунды" would leave "унды"
// behind.
constinit const regex_pack::BuiltinRegex RE_DURATION{
    R"re(\[длительность\]\s+(?P<num>\d+)\s*(?P<unit>секунд[аы]?|сек|минут[аы]?|мин)?)re",
    "RE_DURATION must compile"};

constinit const regex_pack::BuiltinRegex RE_COUNT{R"re(\[количество\]\s+(?P<num>\d+))re", "RE_COUNT must compile"};

// The unit is required here; a size without one does not match and stays as written.
constinit const regex_pack::BuiltinRegex RE_SIZE{R"re(\[размер\]\s+(?P<num>\d+)\s*(?P<unit>ГБ|GB|МБ|MB|гб|мб))re",
                                                 "RE_SIZE must compile"};

constinit const regex_pack::BuiltinRegex RE_SPEED{R"re(\[скорость\]\s+(?P<num>\d+))re", "RE_SPEED must compile"};

constinit const regex_pack::BuiltinRegex RE_VERSION{
    R"re(\[версия\]\s+(?P<major>\d+)\.(?P<minor>\d+)\.(?P<patch>\d+)(?:\.\d+)?)re", "RE_VERSION must compile"};

}  // namespace qel_exec_core::anonymizer::contour3
