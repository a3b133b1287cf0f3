// The finished digest: the groups for the window and the plain Russian text
// the user copies for a support request.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "qel_observability/log_digest.hpp"

namespace qel_observability::log_digest {

inline constexpr std::size_t kSupportTextLimit = 65'536;
inline constexpr std::string_view kTruncationNotice = "\n[Текст обрезан: достигнут предел объёма]\n";

// "окно" / "сборщик".
std::string_view source_word(LogSource source);

// RFC 3339 in UTC, the fraction only when not zero, in 3, 6 or 9 digits.
std::string json_time(Timestamp t);
// The same with a space between date and time and " UTC" for the zone.
std::string support_time(Timestamp t);

// The window's form, members in their fixed order.
nlohmann::ordered_json to_json(const LogRecord& record);
nlohmann::ordered_json to_json(const GroupStats& group);
nlohmann::ordered_json to_json(const LogDigest& digest);

namespace support {

// Groups newest last_at first and the support text, cut with a notice when
// it would pass kSupportTextLimit bytes; every group stays in the list.
LogDigest render(DigestBuilder builder);

}  // namespace support
}  // namespace qel_observability::log_digest
