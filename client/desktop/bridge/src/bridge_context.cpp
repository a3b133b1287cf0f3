#include "qel_desktop/bridge/bridge_context.hpp"

#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_observability/log_mask.hpp"

namespace qel_desktop::bridge {

replies::TextMask known_values_mask() {
  return [](std::string_view text, const std::vector<qel_exec_core::anonymizer::RemaskPair>& pairs,
            const replies::Echoes* echoes) {
    return qel_observability::log_mask::mask_text(text, [&pairs, echoes](std::string_view known) {
      return qel_exec_core::anonymizer::adapter_log_mask::registry().mask_line_with(known, pairs, echoes);
    });
  };
}

replies::TextMask with_mapping(replies::TextMask outbound,
                               std::shared_ptr<const qel_exec_core::anonymizer::mapping_text_mask::MappingTextMask> mapping) {
  if (!mapping) return outbound;
  // After the outbound mask: the pseudonyms it writes are the mapping's own,
  // which the mapping's mask protects.
  return [outbound = std::move(outbound), mapping = std::move(mapping)](
             std::string_view text, const std::vector<qel_exec_core::anonymizer::RemaskPair>& pairs,
             const replies::Echoes* echoes) { return mapping->mask(outbound(text, pairs, echoes), echoes); };
}

}  // namespace qel_desktop::bridge
