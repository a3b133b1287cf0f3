/*
 * Builds a callable that runs text through the general log mask and hands it the adapter
 * registry's line masking as the step for known values.
 */
#include "qel_desktop/bridge/bridge_context.hpp"

#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_observability/log_mask.hpp"

namespace qel_desktop::bridge {

replies::TextMask known_values_mask(
    std::shared_ptr<const qel_exec_core::anonymizer::mapping_text_mask::MappingTextMask> mapping) {
  // The closure owns a share of the mapping, so the raw pointer passed below stays valid for as
  // long as the callable lives.
  return [mapping = std::move(mapping)](std::string_view text,
                                        const std::vector<qel_exec_core::anonymizer::RemaskPair>& pairs,
                                        const replies::Echoes* echoes) {
    return qel_observability::log_mask::mask_text(text, [&](std::string_view known) {
      return qel_exec_core::anonymizer::adapter_log_mask::registry().mask_line_with(known, pairs, echoes,
                                                                                    mapping.get());
    });
  };
}

}  // namespace qel_desktop::bridge
