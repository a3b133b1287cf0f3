/*
 * Turns the text files left by crash capture into fatal reports and masks the stack frames and
 * exceptions of outgoing ones. A crash file opens with a signal line and a "frames" line, followed
 * by one backtrace line per frame. The parser splits each of those into package, function and
 * address, which the masking then treats one by one. The folder for the files and the description
 * of the running system also come from here.
 */
#include "sentry_crash.hpp"

#include <algorithm>
#include <system_error>

#include "http_outbound_mask.hpp"
#include "qel_observability/file.hpp"
#include "qel_platform/crash_capture.hpp"

namespace qel_observability::sentry_client {

namespace {

constexpr std::string_view kSignalLine = "signal ";
constexpr std::string_view kFramesLine = "frames";

// The views point into text, which must outlive them. "a\nb\n" gives two lines, with no empty one
// after the last break; an empty line in the middle is kept.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return lines;
}

}  // namespace

std::optional<std::filesystem::path> crash_dir() {
  auto data = program_data_dir();
  if (!data) return std::nullopt;
  return *data / "crash-reports";
}

bool start_crash_capture(const std::filesystem::path& dir) {
  std::error_code ec;
  // A folder that already exists is no error, so later runs pass too.
  std::filesystem::create_directories(dir, ec);
  return !ec && qel_platform::install_crash_capture(dir).has_value();
}

std::vector<std::filesystem::path> pending_crash_files(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file(ec) && name.starts_with("crash-") && name.ends_with(".txt")) {
      files.push_back(entry.path());
    }
  }
  // The directory iterator promises no order, so the names are sorted here.
  std::ranges::sort(files);
  return files;
}

// "/lib/x.so(fn+0x1a) [0x7f00]" gives package "/lib/x.so", function "fn" and address "0x7f00". A
// line without parentheses is kept whole as the function. "(+0x1a)" names no symbol and leaves the
// function empty.
StackFrame parse_frame(std::string_view line) {
  StackFrame frame;
  const auto open = line.find('(');
  const auto close = line.find(')', open == std::string_view::npos ? 0 : open);
  // The address stands last on the line, so searching from the end passes over brackets earlier in
  // it.
  const auto addr_open = line.rfind('[');
  const auto addr_close = line.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos) {
    frame.function = std::string(line);
    return frame;
  }
  frame.package = std::string(line.substr(0, open));
  const std::string_view symbol = line.substr(open + 1, close - open - 1);
  frame.function = std::string(symbol.substr(0, symbol.find('+')));
  if (addr_open != std::string_view::npos && addr_close != std::string_view::npos && addr_close > addr_open) {
    frame.instruction_addr = std::string(line.substr(addr_open + 1, addr_close - addr_open - 1));
  }
  return frame;
}

std::optional<Report> crash_report(std::string_view text, std::chrono::system_clock::time_point timestamp) {
  const auto lines = lines_of(text);
  // The count is tested first, since lines[0] and lines[1] are read right after.
  if (lines.size() < 2 || !lines[0].starts_with(kSignalLine) || lines[1] != kFramesLine) return std::nullopt;
  const std::string_view signal = lines[0].substr(kSignalLine.size());
  // Only the first word is kept: "signal SIGSEGV x" gives the type "SIGSEGV" and the value "crash:
  // SIGSEGV".
  const std::string name(signal.substr(0, signal.find(' ')));
  CrashException exception{.type = name, .value = "crash: " + name, .frames = {}};
  for (auto it = lines.begin() + 2; it != lines.end(); ++it) {
    if (!it->empty()) exception.frames.push_back(parse_frame(*it));
  }
  // The members are set in order, so message copies the value before exception is moved away.
  return Report{.message = exception.value, .level = "fatal", .timestamp = timestamp, .exception = std::move(exception)};
}

void mask_frames(std::vector<StackFrame>& frames, const log_mask::KnownMask& mask_known, KnownValues values) {
  const auto mask = [&](std::string& text) { text = outbound_mask::mask_text(text, mask_known); };
  // Without the known values a folder may name a host or a login that no
  // pattern knows: the file's name alone is sent.
  const bool whole_paths = values == KnownValues::Loaded && outbound_mask::masks_known_values(mask_known);
  for (StackFrame& frame : frames) {
    // Cut before masking: "/srv/app/x.so" becomes "x.so", and the masks then run on that.
    if (!whole_paths) frame.package = std::filesystem::path(frame.package).filename().string();
    mask(frame.function);
    mask(frame.package);
    mask(frame.instruction_addr);
  }
}

void mask_exception(CrashException& exception, const log_mask::KnownMask& mask_known, KnownValues values) {
  const auto mask = [&](std::string& text) { text = outbound_mask::mask_text(text, mask_known); };
  mask(exception.type);
  mask(exception.value);
  mask_frames(exception.frames, mask_known, values);
}

qel_base::json::Value device_contexts() {
  const qel_platform::OsContext os = qel_platform::os_context();
  return {
      {"os", {{"name", os.name}, {"version", os.kernel_release}, {"kernel_version", os.kernel_version}}},
      {"runtime", {{"name", "c++"}, {"version", __VERSION__}}},
  };
}

}  // namespace qel_observability::sentry_client
