// The two facts the Windows event reader takes from an event's XML text, on
// arbitrary text and on an event written around the input: the record
// number is the digits of the first EventRecordID element or 0, and a
// publisher name written escaped reads back as it was.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "qel_win_eventlog/windows.hpp"
#include "support/xml_text.hpp"

namespace windows = qel_win_eventlog::windows;

namespace {

constexpr std::string_view kOpen = "<EventRecordID>";

// What the first EventRecordID element holds, as record_id_of reads it: an
// optional '+' and the digits up to the next "</".
void expect_record_id(std::string_view xml) {
  const std::uint64_t id = windows::record_id_of(xml);
  const auto start = xml.find(kOpen);
  const auto end = start == std::string_view::npos ? start : xml.find("</", start + kOpen.size());
  if (end == std::string_view::npos) {
    if (id != 0) __builtin_trap();
    return;
  }
  std::string_view digits = xml.substr(start + kOpen.size(), end - start - kOpen.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t expected = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), expected);
  if (digits.empty() || ec != std::errc{} || ptr != digits.data() + digits.size()) expected = 0;
  if (id != expected) __builtin_trap();
}

// The input's first eight bytes as the record number, the rest as the
// publisher's name.
void expect_written_event(std::string_view input) {
  std::uint64_t id = 0;
  std::memcpy(&id, input.data(), std::min(input.size(), sizeof id));
  const std::string_view name = input.substr(std::min(input.size(), sizeof id));
  const std::string xml = "<Event><System><Provider Name=\"" + qel_fuzz::xml_escaped(name) + "\"/><EventRecordID>" +
                          std::to_string(id) + "</EventRecordID></System></Event>";
  if (windows::record_id_of(xml) != id) __builtin_trap();
  const auto publisher = windows::publisher_of(xml);
  if (!publisher || *publisher != name) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  expect_record_id(xml);
  if (const auto publisher = windows::publisher_of(xml)) {
    // Entities only ever shorten the name they decode.
    if (publisher->size() > xml.size()) __builtin_trap();
  }
  expect_written_event(xml);
  return 0;
}
