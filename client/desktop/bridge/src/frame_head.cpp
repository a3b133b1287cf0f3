/*
 * Reads a frame's text once as a stream of parse events, to learn its type, its ids and an
 * estimate of its weight without building a document. Keys and brackets keep track of where the
 * reader stands, and each string is taken or passed over by that position. A text that does not
 * parse yields no head at all.
 */
#include "qel_desktop/bridge/frame_head.hpp"

#include <nlohmann/json.hpp>

namespace qel_desktop::bridge {

namespace {

using Json = nlohmann::json;

std::optional<qel_base::Uuid> uuid_of(const std::string& text) {
  auto parsed = qel_base::Uuid::parse(text);
  return parsed ? std::optional(*parsed) : std::nullopt;
}

// Reads the text as events and keeps only what the head needs; nothing of
// the frame is stored but its weight.
class HeadReader final : public nlohmann::json_sax<Json> {
 public:
  FrameHead head;

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool string(string_t& text) override {
    if (depth_ == 1 && !at_payload()) envelope_member(text);
    if (depth_ == 2 && in_payload_) payload_member(text);
    // Counts the decoded text, after escapes are resolved. The frame {"type":"ab"} weighs two
    // nodes, the object and the string, plus 4 bytes of name and 2 of text.
    head.frame_bytes += text.size();
    return value();
  }
  bool key(string_t& name) override {
    if (depth_ == 1) top_key_ = name;
    // Names deeper than the payload's own members are not kept, so a "session_id" nested further
    // down is never taken for the payload's.
    if (depth_ == 2 && in_payload_) payload_key_ = name;
    head.frame_bytes += name.size();
    return true;
  }
  bool start_object(std::size_t) override { return open(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool at_payload() const { return depth_ == 1 && top_key_ == "payload"; }

  bool value() {
    head.frame_bytes += kNodeBytes;
    return true;
  }
  bool open() {
    // Must be tested before the depth grows, since the payload is recognised while the reader
    // still stands at depth 1.
    if (at_payload()) in_payload_ = true;
    value();
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    // Objects nested in the payload close to depth 2 or more and leave the flag set; only the
    // payload's own end clears it.
    if (depth_ == 1) in_payload_ = false;
    return true;
  }

  // The decoder keeps the last of a member given twice, so a type read
  // first does not end the reading: a later one may still make a tool call.
  void envelope_member(const std::string& text) {
    if (top_key_ == "type") head.type = text;
    if (top_key_ == "trace_id") head.trace_id = uuid_of(text);
    // The payload's session wins in either order: it overwrites one read earlier from the
    // envelope, and once it is set the envelope's is passed over. A payload id that does not parse
    // changes nothing.
    if (top_key_ == "session_id" && !payload_session_) head.session_id = uuid_of(text);
  }
  void payload_member(const std::string& text) {
    if (payload_key_ == "tool_call_id") head.tool_call_id = text;
    if (payload_key_ == "session_id") {
      if (auto id = uuid_of(text)) {
        head.session_id = id;
        payload_session_ = true;
      }
    }
  }

  std::size_t depth_ = 0;
  std::string top_key_;
  std::string payload_key_;
  bool in_payload_ = false;
  bool payload_session_ = false;
};

}  // namespace

std::optional<FrameHead> read_frame_head(std::string_view text) {
  HeadReader reader;
  if (!Json::sax_parse(text, &reader)) return std::nullopt;
  return std::move(reader.head);
}

}  // namespace qel_desktop::bridge
