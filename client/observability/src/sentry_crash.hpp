// Crashes of earlier runs: the files the platform's crash capture left
// behind become fatal reports, and every report tells where it ran.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_observability/log_mask.hpp"
#include "qel_observability/sentry_client.hpp"
#include "qel_observability/sentry_event.hpp"

namespace qel_observability::sentry_client {

// <program data dir>/crash-reports; none when the program data dir is unknown.
std::optional<std::filesystem::path> crash_dir();

// Creates `dir` and captures crashes into it; false when that failed.
bool start_crash_capture(const std::filesystem::path& dir);

// The crash files waiting in `dir`, oldest name first.
std::vector<std::filesystem::path> pending_crash_files(const std::filesystem::path& dir);

// A fatal report from a crash file's text; none when it is not one.
std::optional<Report> crash_report(std::string_view text, std::chrono::system_clock::time_point timestamp);

// One line as backtrace_symbols prints it: "/lib/x.so(fn+0x1a) [0x7f00]".
StackFrame parse_frame(std::string_view line);

// Masked as the logs mask a text; a frame's file keeps its folders only
// where known values mask them (`values` loaded and a known mask given or
// installed), else its name alone.
void mask_frames(std::vector<StackFrame>& frames, const log_mask::KnownMask& mask_known, KnownValues values);
void mask_exception(CrashException& exception, const log_mask::KnownMask& mask_known, KnownValues values);

// The "os" and "runtime" contexts of this process.
qel_base::json::Value device_contexts();

}  // namespace qel_observability::sentry_client
