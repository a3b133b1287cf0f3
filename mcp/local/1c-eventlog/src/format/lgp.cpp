#include "format/lgp.hpp"

#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "format/file_io.hpp"
#include "format/lgp_record.hpp"

namespace qel_eventlog_server::format::lgp {

namespace {

struct LgpWindow {
  std::vector<char> buffer = std::vector<char>(kInitialWindow);
  std::size_t filled = 0;
  std::size_t consumed = 0;
  bool end_of_file = false;

  std::string_view bytes() const { return {buffer.data(), filled}; }

  // Drops the decoded records, keeping the undecoded tail at the start.
  void shift() {
    std::memmove(buffer.data(), buffer.data() + consumed, filled - consumed);
    filled -= consumed;
    consumed = 0;
  }
};

enum class Fill { Done, Stopped };

std::expected<Fill, LgpError> fill(LgpWindow& window, InputFile& file, const StopPredicate& stop) {
  while (window.filled < window.buffer.size() && !window.end_of_file) {
    if (stop()) return Fill::Stopped;
    auto got = file.read(window.buffer.data() + window.filled, window.buffer.size() - window.filled);
    if (!got) return std::unexpected(LgpError{got.error()});
    if (*got == 0) window.end_of_file = true;
    window.filled += *got;
  }
  window.consumed = 0;
  return Fill::Done;
}

LgpError record_too_large() {
  return {fmt::format("одна запись журнала не помещается в {} МБ — файл повреждён или это не .lgp", kMaxWindow >> 20)};
}

}  // namespace

std::expected<LgpResult, LgpError> read_lgp(const std::string& path, const EventlogDictionary& dictionary,
                                            const StopPredicate& stop, const RecordConsumer& consumer) {
  auto file = InputFile::open(path);
  if (!file) return std::unexpected(LgpError{file.error()});
  LgpWindow window;
  for (;;) {
    auto filled = fill(window, *file, stop);
    if (!filled) return std::unexpected(filled.error());
    if (*filled == Fill::Stopped) return LgpResult{true};
    for (;;) {
      if (stop()) return LgpResult{true};
      const auto bytes = window.bytes();
      const auto brace = bytes.find('{', window.consumed);
      if (brace == std::string_view::npos) break;
      auto decoded = decode_record(bytes, brace, dictionary);
      if (!decoded) {
        if (decoded.error().is_end()) break;
        return std::unexpected(LgpError{"lgp parse failed at pos " + decoded.error().debug_text()});
      }
      window.consumed = decoded->end;
      consumer(std::move(decoded->record));
    }
    if (window.end_of_file) return LgpResult{false};
    if (window.consumed > 0) {
      window.shift();
    } else if (window.buffer.size() >= kMaxWindow) {
      return std::unexpected(record_too_large());
    } else {
      window.buffer.resize(std::min(window.buffer.size() * 2, kMaxWindow));
    }
  }
}

}  // namespace qel_eventlog_server::format::lgp
