/*
 * Lets the running collector replace its own image with a newer binary from the program folder.
 * check_program_dir supplies the own path and version, and self_update_from_program_dir walks
 * through the checks, each of which can end the attempt with its own decision. Only a candidate
 * that passes the file check is run for its version, and only a newer one is copied over. A
 * successful copy is noted in the metrics store; the process is not ended here, the caller learns
 * of the replacement from the returned decision.
 */
#include "qel_executor/collector/self_update.hpp"

#include <array>
#include <chrono>

#include "qel_base/unicode.hpp"
#include "qel_base/version.hpp"
#include "qel_exec_core/mcp_host/stderr_text.hpp"
#include "qel_executor/collector/rac/rac.hpp"
#include "qel_executor/collector/stop_request.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/single_writer.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/scheduler.hpp"
#include "qel_platform/process.hpp"

namespace qel_executor::collector::update {
namespace {

namespace log = qel_observability;
namespace fs = std::filesystem;
constexpr std::string_view kTarget = "qel::collector::update";
// Limit passed to the version run, so a binary that hangs cannot hold up the collector for good.
constexpr std::chrono::seconds kVersionLimit{20};
constexpr std::string_view kUnknownVersion = "неизвестно";

fs::path program_file_name() {
  return fs::path(std::string("qel-executor") + std::string(qel_platform::process::executable_suffix()));
}

// The program folder's binary: the folder itself, then its "bin".
std::optional<fs::path> find_source(const fs::path& program_dir) {
  // The folder itself wins over its "bin" when both hold the file. The error code overload makes a
  // candidate that cannot be examined count as absent instead of throwing.
  for (const auto& candidate : {program_dir / program_file_name(), program_dir / "bin" / program_file_name()}) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) return candidate;
  }
  return std::nullopt;
}

// Resolves links and dot segments first, so two spellings of one file compare equal. If either
// path cannot be resolved, the paths are compared as written.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ea;
  std::error_code eb;
  const auto ra = fs::canonical(a, ea);
  const auto rb = fs::canonical(b, eb);
  if (!ea && !eb) return ra == rb;
  return a == b;
}

// Turns "qel-executor.exe" into "qel-executor.old"; a name with no extension just gains ".old".
// The result stays in the same folder, so moving the image there is a plain rename.
fs::path aside_name(const fs::path& image) {
  fs::path aside = image;
  aside.replace_extension("old");
  return aside;
}

// Called after the binary has been replaced, so failures are only logged: a lost note must not
// change the outcome of the update.
void record_moment(const fs::path& store_path, std::string_view own, std::string_view fresh, std::int64_t now) {
  qel_metrics_store::StoreConfig config;
  config.role = qel_metrics_store::WriterRole::Service;
  auto store = qel_metrics_store::MetricsStore::open(store_path, config, qel_platform::system_clock());
  if (!store) {
    log::warn(kTarget, "metrics store not opened; the self-update moment is lost",
              {{"error", qel_metrics_store::to_string(store.error())}});
    return;
  }
  if (auto written = self_update_moment(*store, own, fresh, now); !written)
    log::warn(kTarget, "self-update moment not written", {{"error", qel_metrics_store::to_string(written.error())}});
}

}  // namespace

std::string_view to_string(SelfUpdateDecision decision) {
  // Indexed by the enumerator's numeric value, so the names must keep the order of
  // SelfUpdateDecision, and a new decision needs its name at the same position.
  constexpr std::array<std::string_view, 7> names{"StandAside", "NoSource",  "SameBinary",   "VersionUnknown",
                                                  "UpToDate",   "Replace",   "ReplaceFailed"};
  return names[static_cast<std::size_t>(decision)];
}

// Takes the last word of the first non-blank line. For "\nqel-executor 1.4.2\r\n" the empty line
// is skipped, the trim drops the carriage return, and "1.4.2" goes to parse_version.
std::optional<std::string> version_from_output(std::string_view out) {
  while (!out.empty()) {
    const auto end = out.find('\n');
    std::string_view line = out.substr(0, end);
    // Moves past the line before it is examined, so that continue makes progress. Without a
    // further newline the rest becomes empty and the loop ends.
    out = end == std::string_view::npos ? std::string_view() : out.substr(end + 1);
    line = qel_base::unicode::trim(line);
    if (line.empty()) continue;
    const auto blank = line.find_last_of(" \t\r\v\f");
    const std::string_view word = blank == std::string_view::npos ? line : line.substr(blank + 1);
    // The first line with text decides: if its last word is no version, later lines are not tried.
    if (!qel_metrics_store::single_writer::parse_version(word)) return std::nullopt;
    return std::string(word);
  }
  return std::nullopt;
}

// Runs the binary with --version and returns nothing if it fails to run, exits with a non-zero
// code or prints no version. The caller treats all of these as an unknown version and keeps the
// old binary.
std::optional<std::string> program_dir_version(const fs::path& binary) {
  qel_platform::process::SpawnOptions command;
  command.program = binary;
  command.args = {"--version"};
  // The child gets no input, so it cannot sit waiting for any.
  command.stdin_mode = qel_platform::process::Stdio::Null;
  auto run = qel_executor::collector::rac::run_rac(command, kVersionLimit, *qel_platform::system_clock());
  if (!run) {
    log::warn(kTarget, "program dir binary did not report its version",
              {{"error", qel_executor::collector::rac::display_error(run.error())}, {"path", binary.string()}});
    return std::nullopt;
  }
  if (run->exit_code != 0) {
    log::info(kTarget, "program dir binary does not know --version; it predates the self-update",
              {{"code", static_cast<std::int64_t>(run->exit_code)}, {"path", binary.string()}});
    return std::nullopt;
  }
  // Invalid sequences become replacement characters before the line split.
  return version_from_output(qel_exec_core::mcp_host::lossy_utf8(run->out));
}

// Tries a plain overwrite first, and only if that fails moves the target aside and copies into the
// freed name.
std::expected<void, std::error_code> copy_binary_over(const fs::path& source, const fs::path& target) {
  const auto aside = aside_name(target);
  std::error_code ignored;
  // Removes what an earlier replacement left under the aside name. The error is dropped because
  // normally there is nothing to remove, and a real obstacle shows up again in the rename.
  fs::remove(aside, ignored);
  std::error_code error;
  if (fs::copy_file(source, target, fs::copy_options::overwrite_existing, error)) return {};
  // A running image cannot be overwritten, but it can be renamed.
  log::warn(kTarget, "staged binary is busy; renaming it aside", {{"error", error.message()}});
  // The running process goes on with the renamed image, while the next start finds the new file
  // under the usual name.
  fs::rename(target, aside, error);
  if (error) return std::unexpected(error);
  if (!fs::copy_file(source, target, fs::copy_options::overwrite_existing, error)) return std::unexpected(error);
  return {};
}

// Only builds and writes the entry; the store's error goes back to the caller, which decides what
// a failure means.
qel_metrics_store::StoreResult<void> self_update_moment(qel_metrics_store::MetricsStore& store,
                                                        std::string_view own_version, std::string_view new_version,
                                                        std::int64_t now) {
  const qel_metrics_store::Moment moment{
      .kind = "service_update",
      .level = "info",
      .source = "collector",
      .ts = now,
      .title = "Служба непрерывной записи переселилась сама: " + std::string(own_version) + " → " +
               std::string(new_version),
      .details = "Копия сборщика в каталоге данных заменена файлом из папки программы; задание поднимет новую версию "
                 "по расписанию в течение пяти минут.",
      .infobase = std::nullopt,
  };
  return qel_metrics_store::moments::write_moments(store, std::span(&moment, 1));
}

// The order of checks matters: the cheap ones that need no foreign program come first, the version
// run follows the file check, and the copy is last.
SelfUpdateDecision self_update_from_program_dir(const SelfUpdateContext& context) {
  // Without a store path there is nowhere to look for a stop request, and the check goes on.
  if (context.store_path && read_stop_request(*context.store_path, context.now)) {
    log::info(kTarget, "the app is replacing the service binary itself; standing aside");
    return SelfUpdateDecision::StandAside;
  }
  const auto source = context.program_dir ? find_source(*context.program_dir) : std::nullopt;
  if (!source) {
    log::info(kTarget, "no collector binary in the program dir; nothing to compare with");
    return SelfUpdateDecision::NoSource;
  }
  // Must precede the copy, which would otherwise have the same file as source and target.
  if (same_file(context.own_image, *source)) {
    log::info(kTarget, "the task runs the program dir binary itself; the installer updates it", {{"path", source->string()}});
    return SelfUpdateDecision::SameBinary;
  }
  // A binary someone else could have written is neither asked nor copied.
  if (auto trusted = qel_platform::scheduler::check_program_file(*source); !trusted) {
    log::warn(kTarget, "program dir binary not trusted; carrying on with the old binary",
              {{"error", trusted.error()}, {"source", source->string()}});
    // A refused file is reported to the caller just like a missing one; only the log tells them
    // apart.
    return SelfUpdateDecision::NoSource;
  }
  const auto version = program_dir_version(*source);
  // Stays in force when the binary gave no version, so an unknown version never leads to a copy.
  SelfUpdateDecision decision = SelfUpdateDecision::VersionUnknown;
  if (version) {
    decision = qel_metrics_store::single_writer::is_newer_version(*version, context.own_version)
                   ? SelfUpdateDecision::Replace
                   : SelfUpdateDecision::UpToDate;
  }
  log::info(kTarget, "collector binary checked against the program dir",
            {{"decision", std::string(to_string(decision))},
             {"program_version", version.value_or(std::string(kUnknownVersion))},
             {"own_version", context.own_version},
             {"source", source->string()}});
  // Past this line the decision is Replace, which is set only when version holds a value, so it
  // can be dereferenced below.
  if (decision != SelfUpdateDecision::Replace) return decision;
  if (auto copied = copy_binary_over(*source, context.own_image); !copied) {
    log::warn(kTarget, "collector could not migrate itself; carrying on with the old binary",
              {{"error", copied.error().message()}, {"own", context.own_image.string()}});
    return SelfUpdateDecision::ReplaceFailed;
  }
  log::info(kTarget, "collector migrated itself onto the program dir binary; exiting so the task picks it up",
            {{"from", context.own_version}, {"to", *version}, {"source", source->string()}, {"own", context.own_image.string()}});
  // Written only after the copy has succeeded, so a failed attempt leaves no entry about a move.
  if (context.store_path) record_moment(*context.store_path, context.own_version, *version, context.now);
  return SelfUpdateDecision::Replace;
}

SelfUpdateDecision check_program_dir(const std::optional<fs::path>& program_dir,
                                     const std::optional<fs::path>& store_path, std::int64_t now) {
  auto own = qel_platform::process::current_executable();
  if (!own) {
    log::warn(kTarget, "own image path unknown; skipping the program dir check", {{"error", own.error().message()}});
    // Without the own path there is no copy target and nothing to compare with, so the check ends
    // before looking at the program folder.
    return SelfUpdateDecision::NoSource;
  }
  return self_update_from_program_dir({.own_image = std::move(*own),
                                       .own_version = std::string(qel_base::kProductVersion),
                                       .program_dir = program_dir,
                                       .store_path = store_path,
                                       .now = now});
}

}  // namespace qel_executor::collector::update
