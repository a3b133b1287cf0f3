// `moments_digest`: the journal of notable moments over a period, folded
// into groups by source, infobase, code, metric, explanation and label, the most important
// first, with a Russian retelling that names no host and no user.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metrics_mcp/common.hpp"
#include "qel_metrics_store/moments.hpp"

namespace qel_executor::metrics_mcp::moments {

struct MomentsDigestArgs {
  std::optional<std::string> level;
  std::int64_t from = 0;
  std::int64_t to = 0;
};

std::expected<MomentsDigestArgs, std::string> parse_args(const Json& arguments, std::int64_t now);

qel_metrics_store::StoreResult<Json> digest(qel_metrics_store::MetricsStore& store, const MomentsDigestArgs& args);

struct MomentDetails {
  std::string message;
  std::vector<std::string> series;
  std::optional<std::string> host;
  std::optional<std::string> os_user;
  std::optional<std::string> metric;
};

MomentDetails read_details(const qel_metrics_store::StoredMoment& row);

struct MomentGroupKey {
  std::string source;
  std::optional<std::string> infobase;
  std::string code;
  std::optional<std::string> metric;
  // Of an `oslog` moment the "Пояснение:" row of its details, the row of the
  // dictionary that explained it: each kind of incident is a group of its own.
  std::optional<std::string> explanation;
  // Of an `oslog` moment no row explains, its label: each is its own group.
  std::optional<std::string> label;
  friend auto operator<=>(const MomentGroupKey&, const MomentGroupKey&) = default;
};

struct MomentItem {
  const qel_metrics_store::StoredMoment* row = nullptr;
  MomentDetails details;
};

struct MomentGroup {
  std::string source;
  std::string code;
  std::string level;
  std::vector<std::string> series;
  std::string explanation;
  std::optional<std::string> infobase;
  std::optional<std::string> metric;
  std::optional<std::string> host;
  std::optional<std::string> os_user;
  std::uint64_t count = 0;  // the events its moments stand for
  std::uint64_t moments = 0;  // the stored moments
  std::int64_t first_ts = 0;
  std::int64_t last_ts = 0;
};

// Items newest first, as the store read them.
MomentGroup summarize_group(const MomentGroupKey& key, std::span<const MomentItem> items);

// Trimmed; past 300 characters cut to 300 and "…".
std::string clip_explanation(std::string_view text);

// The first key of the object not among `allowed`, in key order, as the
// Russian refusal; nothing for an absent or fitting object.
std::optional<std::string> reject_unknown_fields(const Json* object, std::span<const std::string_view> allowed,
                                                 std::string_view prefix);

}  // namespace qel_executor::metrics_mcp::moments
