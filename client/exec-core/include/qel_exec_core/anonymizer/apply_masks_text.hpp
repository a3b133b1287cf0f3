// Text masking of log and adapter lines: known values and the spans of the
// built-in patterns, with nothing recorded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_core/anonymizer/category.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"

namespace qel_exec_core::anonymizer::apply_masks {

// Known values (by `remasker`, may be null) and regex-pack spans replaced,
// nothing recorded. Never fails; a failed remasker hides the whole text.
std::string mask_text(const Remasker* remasker, std::string_view text);

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  MaskCategory category = MaskCategory::User;
  friend bool operator==(const Span&, const Span&) = default;
};

// The spans of the six built-in patterns in their order; with
// `skip_masked_secrets`, secret spans whose value is "***" are left out.
std::vector<Span> find_spans(std::string_view text, bool skip_masked_secrets);

// Left to right without overlap, the longer of two with the same start.
std::vector<Span> select_spans(std::vector<Span> spans);

}  // namespace qel_exec_core::anonymizer::apply_masks
