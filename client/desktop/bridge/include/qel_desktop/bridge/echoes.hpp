// What the service wrote in the clear in one tool call, as the texts a
// server's echo of it is kept as written in (see echo_shield).
#pragma once

#include <memory>

#include "qel_desktop/bridge/classify.hpp"
#include "qel_exec_core/anonymizer/echo_shield.hpp"

namespace qel_desktop::bridge::echoes {

// Every string and member name of the call's `args` and `meta`, each piece
// outside the spans where values were restored on its own, beside the
// pseudonyms it restored; null for a call whose answer is not masked by
// the mapping and the profile (see clear_text::counts_chars).
std::shared_ptr<const qel_exec_core::anonymizer::echo_shield::EchoShield> shield_of(const ToolCallRequest& request);

}  // namespace qel_desktop::bridge::echoes
