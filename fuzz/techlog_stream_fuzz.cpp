// The technological-log record stream over a file of arbitrary bytes, and
// the hour of a file's name. The first two bytes give a small refill and
// read size; the rest is the file. Never a crash; the file gives the same
// records, offsets and failure (its kind and place) however the refills
// cut it; a file hour read
// from a name writes back to that name, the extension in any case.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "format/record_stream.hpp"
#include "format/timestamp.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace format = qel_techlog_server::format;
namespace stream = format::stream;
namespace timestamp = format::timestamp;

namespace {

// Longer than any input, so that no record is refused as too long for one
// cut and taken for another.
constexpr std::size_t kMaxPending = std::size_t{1} << 24;

// A record as comparable text.
std::string described(const stream::StreamRecord& r) {
  std::string out = fmt::format("{} {} {} {} {} |", r.next_offset, r.record.consumed,
                                r.record.datetime.time_since_epoch().count(), r.record.duration_us, r.record.level);
  out += r.record.event_name.text();
  for (const auto& token : r.record.positional_tokens) out += "|" + token;
  for (const auto& [key, value] : r.record.props) out += "|" + std::string(key) + "=" + std::string(value);
  return out;
}

std::vector<std::string> records_of(const std::filesystem::path& file, stream::StreamLimits limits) {
  const timestamp::LocalDateTime hour{std::chrono::local_days{std::chrono::year{2024} / 5 / 21} + std::chrono::hours{13}};
  auto opened = stream::RecordStream::open(file, 0, hour, true, {}, limits);
  if (!opened) __builtin_trap();
  std::vector<std::string> out;
  for (;;) {
    auto next = opened->next_record();
    if (!next) {
      // The kind and the place; the parser's message quotes what it
      // looked at, which may reach past the line into bytes a cut left out.
      const auto& error = next.error();
      if (error.to_string().empty()) __builtin_trap();
      out.push_back(fmt::format("failure {} at {}", static_cast<int>(error.kind), error.offset));
      return out;
    }
    if (*next == nullptr) return out;
    out.push_back(described(**next));
  }
}

// A name of the input's form read as an hour writes back to the same name.
void check_file_hour(std::string_view name) {
  const auto hour = timestamp::parse_file_hour(name);
  if (!hour) {
    if (hour.error().to_string().empty()) __builtin_trap();
    return;
  }
  const auto days = std::chrono::floor<std::chrono::days>(*hour);
  const std::chrono::year_month_day date{days};
  const auto in_day = std::chrono::duration_cast<std::chrono::hours>(*hour - days).count();
  const std::string written = fmt::format("{:02}{:02}{:02}{:02}.log", static_cast<int>(date.year()) - 2000,
                                          static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), in_day);
  // Windows names one file in any case: the extension is read so.
  std::string as_named(name);
  for (std::size_t i = 9; i < as_named.size(); ++i) as_named[i] = static_cast<char>(as_named[i] | 0x20);
  if (written != as_named) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const qel_platform::testing::TempDir dir{"qel-techlog-stream-fuzz-"};
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);
  check_file_hour(bytes.substr(0, 12));
  const auto file = dir.path() / "24052113.log";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) __builtin_trap();
  }
  const std::size_t chunk = 1 + data[0] % 64;
  const stream::StreamLimits small{.chunk_size = chunk, .piece_size = 1 + data[1] % chunk, .max_pending = kMaxPending};
  const stream::StreamLimits whole{.chunk_size = 1 << 20, .piece_size = 1 << 20, .max_pending = kMaxPending};
  if (records_of(file, small) != records_of(file, whole)) __builtin_trap();
  return 0;
}
