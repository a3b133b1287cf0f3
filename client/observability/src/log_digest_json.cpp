// The window's JSON form of the digest and the time texts it uses.
#include <string>

#include "qel_base/rfc3339.hpp"
#include "qel_observability/log_digest_support.hpp"

namespace qel_observability::log_digest {
namespace {

static_assert(std::is_same_v<Timestamp, std::chrono::system_clock::time_point>,
              "the time texts take the system clock's nanosecond time points");

// Differs from kSupportStyle only in the separator. Both end the time in the single character Z,
// which support_time relies on.
constexpr qel_base::rfc3339::Style kJsonStyle{
    .fraction = qel_base::rfc3339::Fraction::Shortest, .zone = qel_base::rfc3339::Zone::Z, .separator = 'T'};
constexpr qel_base::rfc3339::Style kSupportStyle{
    .fraction = qel_base::rfc3339::Fraction::Shortest, .zone = qel_base::rfc3339::Zone::Z, .separator = ' '};

}  // namespace

std::string json_time(Timestamp t) { return qel_base::rfc3339::format(t, kJsonStyle); }

std::string support_time(Timestamp t) {
  std::string text = qel_base::rfc3339::format(t, kSupportStyle);
  // Holds only while kSupportStyle asks for Zone::Z: with a numeric offset this would cut off a
  // digit, and the text would still claim UTC.
  text.pop_back();  // the "Z"
  text += " UTC";
  return text;
}

// ordered_json keeps keys in the order they are inserted, so the order of these assignments is the
// order in the output. The target and message go in unchanged.
nlohmann::ordered_json to_json(const LogRecord& record) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["timestamp"] = json_time(record.timestamp);
  json["level"] = level_word(record.level);
  json["source"] = source_name(record.source);
  json["target"] = record.target;
  json["message"] = record.message;
  return json;
}

// Converts every record in recent_records, in its order, while the support text shows at most the
// last kShownRecords of them.
nlohmann::ordered_json to_json(const GroupStats& group) {
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (const LogRecord& record : group.recent_records) records.push_back(to_json(record));
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["source"] = source_name(group.source);
  json["level"] = level_word(group.level);
  json["target"] = group.target;
  json["message"] = group.message;
  json["count"] = group.count;
  json["first_at"] = json_time(group.first_at);
  json["last_at"] = json_time(group.last_at);
  json["recent_records"] = std::move(records);
  return json;
}

// Groups keep the order of digest.groups, which render sorts by latest record first; nothing is
// sorted again or cut here.
nlohmann::ordered_json to_json(const LogDigest& digest) {
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  for (const GroupStats& group : digest.groups) groups.push_back(to_json(group));
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["groups"] = std::move(groups);
  json["omitted_records"] = digest.omitted_records;
  json["support_text"] = digest.support_text;
  return json;
}

}  // namespace qel_observability::log_digest
