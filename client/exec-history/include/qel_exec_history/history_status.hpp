// Russian status texts of the history sources' cards, from facts the caller
// has gathered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qel_exec_history::history_status {

enum class CardState : std::uint8_t { Enabled = 0, NeedsEnable = 1, Unavailable = 2, Declined = 3 };

struct SourceStatus {
  std::string text;
  std::optional<std::string_view> step;
  CardState state = CardState::Enabled;
  friend bool operator==(const SourceStatus&, const SourceStatus&) = default;
};

struct BspExportFacts {
  int freshness = 2;   // 0 fresh, 1 stale, 2 none seen
  int configured = 1;  // 0 configured, 1 undetermined, 2 not configured
  bool installed = false;
  std::optional<std::int64_t> set_up_at;
  std::int64_t now = 0;
};

SourceStatus bsp_export_text(const BspExportFacts& facts);

// One base's service-user facts in one word: bit 0 the check failed, bit 8
// the step is installed, bit 16 the profile logs in as that user, bits 24-31
// the program's own change (0 applied, 1 undetermined, 2 none).
using ServiceUserFacts = std::uint32_t;
inline constexpr ServiceUserFacts kVerifyFailed = 1u << 0;
inline constexpr ServiceUserFacts kInstalled = 1u << 8;
inline constexpr ServiceUserFacts kProfileUsesIt = 1u << 16;
inline constexpr ServiceUserFacts change_state(std::uint8_t state) { return ServiceUserFacts{state} << 24; }

SourceStatus service_user_text(ServiceUserFacts facts);

}  // namespace qel_exec_history::history_status
