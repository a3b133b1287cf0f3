// The card texts of each setup step, kept apart from the step records
// because they are long constant data.
#pragma once

#include <string_view>
#include <vector>

namespace qel_executor::setup {

struct StepTexts {
  std::string_view id;
  std::string_view title;
  std::vector<std::string_view> what_changes;
  std::string_view why;
  std::string_view cost;
  std::string_view how_to_undo;
  std::string_view how_to_verify;
  std::string_view rights;
};

// In catalogue order.
const std::vector<StepTexts>& step_texts();

}  // namespace qel_executor::setup
