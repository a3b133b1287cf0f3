#include "qel_exec_core/anonymizer/contour1.hpp"

#include <algorithm>
#include <span>

#include "qel_exec_core/anonymizer/apply_masks_text.hpp"

namespace qel_exec_core::anonymizer::contour1 {

constinit const regex_pack::BuiltinRegex SCREEN_FIRST_LINE{
    R"re(\A\[\[qel-screen from=[0-9]{1,15} to=[0-9]{1,15} infobase=[A-Za-z0-9_.\-]{1,200})re"
    R"re((?: cmode=(?:previous|event|baseline) cfrom=[0-9]{1,15} cto=[0-9]{1,15})?\]\]\r?\n)re",
    "SCREEN_FIRST_LINE regex must compile"};

namespace {

// The length of the marker line; 0 without one. A message the engine cannot
// judge has no marker, so that all of it is masked.
std::size_t marker_length(std::string_view message) {
  auto marker = SCREEN_FIRST_LINE.get().find(message);
  if (!marker || !*marker) return 0;
  return (*marker)->end;
}

std::vector<std::string> distinct_replacements(const std::vector<MaskFinding>& findings) {
  std::vector<std::string> used;
  for (const MaskFinding& finding : findings) used.push_back(finding.replacement);
  std::ranges::sort(used);
  used.erase(std::unique(used.begin(), used.end()), used.end());
  return used;
}

}  // namespace

std::expected<UserMessageMasking, AnonymizerError> mask_user_message(std::string_view message,
                                                                     apply_masks::MappingDb db,
                                                                     mapping_events::MaskingEventRing& ring,
                                                                     const qel_base::Uuid& trace_id,
                                                                     const std::optional<qel_base::Uuid>& session_id,
                                                                     std::vector<const Remasker*> mapping) {
  const std::size_t marker = marker_length(message);
  auto body = apply_masks::mask_freetext(message.substr(marker), db);
  if (!body) return std::unexpected(body.error());

  // The values the program knows (the profile's login, its hosts) carry
  // their one pseudonym here too, as in every answer, and so do the
  // mapping's hosts by their labels where a program takes a host.
  std::vector<const Remasker*> known = std::move(mapping);
  if (db.secrets != nullptr) known.push_back(db.secrets);
  std::string text = known.empty() ? body->text : apply_masks::mask_known(known, body->text);
  UserMessageMasking masking{std::string(message.substr(0, marker)) + text, distinct_replacements(body->findings)};
  ring.push({.timestamp = db.clock.now(),
             .direction = mapping_events::Direction::Outbound,
             .envelope_type = mapping_events::EnvelopeType::UserMessage,
             .session_id = session_id,
             .trace_id = trace_id,
             .masked_text = masking.masked_text,
             .pseudonyms_used = masking.replacements_used});
  return masking;
}

}  // namespace qel_exec_core::anonymizer::contour1
