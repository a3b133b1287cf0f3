// The service's own clear text, bounded. A tool result's free-text rules
// give every value they find a keyed pseudonym, the same one the service was
// shown wherever that value came up before; a service that writes guesses
// into a call's arguments and reads their echo back could test them against
// the pseudonyms it knows. So what the rules find in what the service sent
// counts, per call and per conversation, and a call past either bound never
// runs (and adds no pseudonym). A value restored from its pseudonym is
// remasked wherever a tool's echo holds it, so each guess beside one is a
// test of that value: the words of a call that carries one count too. And
// the profile's own values are remasked wherever any echo holds them, so
// every call whose answer is masked has its clear text counted in
// characters as well (see clear_chars).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_desktop/bridge/classify.hpp"
#include "qel_desktop/bridge/session_tables.hpp"
#include "qel_exec_proto/envelope.hpp"

namespace qel_desktop::bridge::clear_text {

// Distinct values in the clear one call may carry.
inline constexpr std::size_t kPerCall = 16;
// Distinct clear words one call that carries a restored value may carry.
inline constexpr std::size_t kWordsPerCall = 32;
// Characters (code points) of clear text one call whose answer is masked may
// carry.
inline constexpr std::size_t kCharsPerCall = 1024;

// What a tool call's `args` and `meta` (member names and `_meta` included)
// hold as the service sent it, so that a value the bridge restores from its
// pseudonym never counts: the digests of the distinct values the free-text
// rules find (more than kPerCall only when the call has more), and its
// words; and the characters of every other member of its payload, name and
// value, but the call's id (sent back as written, never masked), the server
// and tool names (refused unless the program lists them), a whole-number
// timeout and a conversation's UUID. Nothing for any other envelope.
SentClear sent_clear(const qel_exec_proto::Envelope& envelope);

// Whether the call's characters count: its answer is masked wherever a
// value occurs, which every tool's is but the knowledge base's writes and
// preview (those keep where a restored value stands, and mask by position).
// The tool's schema is then needed to judge the call.
bool counts_chars(const ToolCallRequest& request);

// The refusal's text when the call may not run; else none, and its values
// (and words and characters, when they count) are taken into the budgets of
// its conversation. The member names and enum values of `input_schema`, the
// tool's own, are no words nor characters of the service's.
std::optional<std::string_view> refusal(SessionTables& tables, const ToolCallRequest& request,
                                        const Json& input_schema);

}  // namespace qel_desktop::bridge::clear_text
