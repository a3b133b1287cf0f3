/*
 * Gathers the text the service itself wrote in a tool call and builds from it the shield that
 * spares that text when a server echoes it. One walk goes over the arguments, leaving out the
 * spans where values were restored, another over the meta member when there is one. The pieces
 * then go to the shield with the pseudonyms of the call's unmasked pairs.
 */
#include "qel_desktop/bridge/echoes.hpp"

#include <string>
#include <vector>

#include "qel_desktop/bridge/clear_chars.hpp"
#include "qel_desktop/bridge/clear_text.hpp"

namespace qel_desktop::bridge::echoes {

namespace {

using qel_exec_core::anonymizer::contour_reverse::RestoredSpan;
using Spans = std::vector<RestoredSpan>;

// The pieces of `text` outside `spans` (read well formed; never past the text).
void add_outside(const std::string& text, const Spans& spans, std::vector<std::string>& out) {
  std::size_t from = 0;
  for (const RestoredSpan& span : spans) {
    // A span that overlaps the one before or runs past the end stops the cutting, and the text
    // from there on is added whole. For "ab12cd" with the span 2 to 4 the pieces are "ab" and
    // "cd".
    if (span.begin < from || span.end > text.size()) break;
    out.push_back(text.substr(from, span.begin - from));
    from = span.end;
  }
  if (from < text.size()) out.push_back(text.substr(from));
}

// Iterative: the sender chooses the depth.
void add_written(const Json& value, const clear_chars::RestoredStrings& restored,
                 std::vector<std::string>& out) {
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* next = pending.back();
    pending.pop_back();
    if (next->is_string()) {
      // The lookup goes by the node's address, so the map must come from this very document and
      // not from a copy of it.
      const auto spans = restored.find(next);
      if (spans == restored.end()) {
        out.push_back(next->get<std::string>());
      } else {
        add_outside(next->get_ref<const std::string&>(), *spans->second, out);
      }
    } else if (next->is_object()) {
      for (auto it = next->begin(); it != next->end(); ++it) {
        out.push_back(it.key());
        pending.push_back(&*it);
      }
    } else if (next->is_array()) {
      for (const Json& item : *next) pending.push_back(&item);
    }
  }
}

}  // namespace

std::shared_ptr<const qel_exec_core::anonymizer::echo_shield::EchoShield> shield_of(const ToolCallRequest& request) {
  if (!clear_text::counts_chars(request)) return nullptr;
  std::vector<std::string> written;
  add_written(request.args, clear_chars::restored_strings(request.args, request.restored_spans), written);
  if (request.meta) add_written(*request.meta, {}, written);
  std::vector<std::string> restored;
  // Only pairs present now are seen; one pushed onto the request later is unknown to the shield.
  for (const RemaskPair& pair : request.unmasked) restored.push_back(pair.pseudonym);
  return std::make_shared<const qel_exec_core::anonymizer::echo_shield::EchoShield>(std::move(written),
                                                                                   std::move(restored));
}

}  // namespace qel_desktop::bridge::echoes
