// Russian labels and units of the series keys, and the key patterns that
// select series for labels, norms, the family table and the overview.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qel_metrics_store {

class MetricsStore;

struct SeriesLabel {
  std::string text;
  std::string unit;
  friend bool operator==(const SeriesLabel&, const SeriesLabel&) = default;
};

// A pattern ending in "*" matches longer keys with that prefix; any other
// pattern matches dotted keys segment by segment, "{}" matching one segment.
struct KeyMatch {
  std::optional<std::string> capture;
};
std::optional<KeyMatch> key_matches(std::string_view pattern, std::string_view key);

namespace labels {

std::optional<SeriesLabel> lookup(std::string_view key);
// The label, or the key itself without a unit (with a warning).
SeriesLabel label_for(std::string_view key);
// The label of a technological-log volume's free-space series.
std::optional<std::string> disk_label(MetricsStore& store, std::string_view key);

}  // namespace labels
}  // namespace qel_metrics_store
