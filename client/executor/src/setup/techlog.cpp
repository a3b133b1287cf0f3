/*
 * Prepares each stage of switching on the technological log through a logcfg.xml: tool arguments,
 * the profile patch, the consent text, the undo data and the final check. Input comes from the
 * step's parameters, the settings and the answers of earlier tools, looked up by tool name. The
 * answers of `find_1c_paths` and `suggest_logcfg` must therefore be present before the write
 * arguments can be built. The log directory is decided in `resolve_techlog_dir`, so stages given
 * the same context agree on it. Failures travel back as texts inside `Hooked`, and the first one
 * ends the stage.
 */
#include "qel_executor/setup/techlog.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/helpers.hpp"
#include "qel_exec_launcher/autodetect/phases/answers.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launch_spec.hpp"
#include "qel_executor/commands/techlog_dir.hpp"

namespace qel_executor::setup::techlog {
namespace {

namespace launch_spec = qel_exec_launcher::local_mcp_launcher::launch_spec;
namespace techlog_dir = qel_executor::commands::techlog_dir;

// Used both in the request for the template and in the consent text, so the user agrees to the
// same retention that is asked for.
constexpr int kHistoryHours = 24;
// In decimal gigabytes, like `DiskFacts::free_gb`. The comparison is strict, so exactly 10 gives
// no warning.
constexpr double kLowSpaceGb = 10;
constexpr std::uint64_t kMiB = 1'048'576;

// An empty string still counts as text. A typed but empty directory therefore goes to the
// directory check and does not fall through to a default.
std::optional<std::string> text_of(const Value& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::size_t last_separator(std::string_view path) { return path.find_last_of("\\/"); }

using qel_exec_launcher::autodetect::phases::equals_ignoring_ascii_case;

// Empty pieces are kept, so "8..3" gives "8", "" and "3", and even an empty text gives one piece;
// callers may use `back()` without a size check. The views point into `text`, which must outlive
// them.
std::vector<std::string_view> split_any(std::string_view text, auto is_cut) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece is pushed too. The end test comes first in
  // the condition, so `text[i]` is not read there.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || is_cut(text[i])) {
      parts.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::string no_version(std::string_view path) { return fmt::format("по пути платформы {} не видно её версии", path); }

struct DiskFacts {
  double free_gb = 0;
  bool on_system_drive = false;
};

// The disk the user's own directory lies on, as `system_metrics` reported it.
std::optional<DiskFacts> path_disk_facts(const Value& metrics) {
  const Value& disk = member(metrics, "path_disk");
  const auto mount = text_of(member(disk, "mountpoint"));
  const Value& free = member(disk, "free_bytes");
  // A JSON integer may be held as signed or unsigned, and both are taken. A negative one is
  // refused because it would turn into a huge amount when read as unsigned below.
  if (!mount || !(free.is_number_unsigned() || (free.is_number_integer() && free.get<std::int64_t>() >= 0))) {
    return std::nullopt;
  }
  const auto drive = text_of(member(metrics, "system_drive"));
  // Without a known system drive the flag is false: the free space is still shown and only the
  // system disk warning is left out.
  return DiskFacts{static_cast<double>(free.get<std::uint64_t>()) / 1e9, drive && *drive == *mount};
}

// One digit after a decimal comma.
std::string gigabytes_text(double gb) {
  // The format puts a dot whatever the locale, so the replacement has one character to change:
  // 12.34 becomes "12,3".
  std::string text = fmt::format("{:.1f}", gb);
  std::ranges::replace(text, '.', ',');
  return text;
}

// With no facts only the volume sentence remains. The two warnings are independent: 8.5 GB free on
// the system drive gives both. Each path ends with a line break, which the consent text relies on
// to start the next notice on its own line.
std::string disk_paragraph(const std::optional<DiskFacts>& facts) {
  const std::string volume =
      fmt::format("Объём за сутки зависит от нагрузки; журнал хранится {} часа.\n", kHistoryHours);
  if (!facts) return volume;
  std::string out = fmt::format("Свободно {} ГБ. ", gigabytes_text(facts->free_gb)) + volume;
  if (facts->free_gb < kLowSpaceGb) {
    out += fmt::format("Внимание: мало свободного места — меньше {} ГБ; журнал может быстро заполнить диск.\n",
                       static_cast<int>(kLowSpaceGb));
  }
  if (facts->on_system_drive) {
    out += "Внимание: выбран системный диск; журнал может занять место, нужное операционной системе.\n";
  }
  return out;
}

constexpr std::string_view kSwitchOffNotice =
    "Если на диске журнала станет опасно мало места, программа сама, без нового вопроса, выключит журнал — вернёт "
    "прежний logcfg.xml — и отметит это на шкале. Уже записанные файлы журнала при этом останутся на диске: "
    "выключение остановит их рост, но места не освободит. Соглашаясь на включение, вы соглашаетесь и на такое "
    "выключение.";

bool logcfg_path_is_ours(const Value& answer, std::string_view conf_dir) {
  const auto logcfg_path = text_of(member(answer, "logcfg_path"));
  if (!logcfg_path) return false;
  std::vector<std::string> items;
  if (const Value& paths = member(answer, "logcfg_paths"); paths.is_array()) {
    for (const auto& item : paths) {
      if (item.is_string()) items.push_back(item.get<std::string>());
    }
  }
  if (items.empty()) return false;
  for (const auto& item : items) {
    const auto parent = parent_dir(item);
    // Without a separator `npos + 1` wraps to 0 and the whole item is the name. Such an item has
    // no parent, so the test below fails anyway.
    const std::string_view name = std::string_view(item).substr(last_separator(item) + 1);
    if (parent && same_path(*parent, conf_dir) && equals_ignoring_ascii_case(name, "logcfg.xml")) {
      // The first match settles the answer even when it is false: a file in `conf_dir` may not be
      // outvoted by a reported path elsewhere.
      return same_path(item, *logcfg_path);
    }
  }
  return std::ranges::any_of(items, [&](const std::string& item) { return same_path(item, *logcfg_path); });
}

// All six events the checklist asks for; others beside them do no harm.
bool has_expected_events(const Value& events) {
  if (!events.is_array()) return false;
  std::vector<std::string> names;
  for (const auto& item : events) {
    // One entry that is not a string fails the whole list; it is not skipped.
    if (!item.is_string()) return false;
    names.push_back(item.get<std::string>());
  }
  return std::ranges::all_of(std::array{"CALL", "DBMSSQL", "SDBL", "TDEADLOCK", "TLOCK", "TTIMEOUT"},
                             [&](std::string_view wanted) { return std::ranges::find(names, wanted) != names.end(); });
}

}  // namespace

// Picks a disk from the `system_metrics` answer and puts a fixed subfolder on it. Every failure
// gives the same refusal, which sends the user to the field for typing a directory.
Hooked<TechlogPlace> propose_techlog_dir(const Value& prep_answers) {
  const std::string refusal = fmt::format("{} — впишите каталог в поле «Путь к технологическому журналу» ниже",
                                          "не удалось предложить каталог журнала");
  const Value& metrics = member(prep_answers, "system_metrics");
  const auto drive = text_of(member(metrics, "system_drive"));
  const Value& disks = member(metrics, "disks");
  if (!metrics.is_object() || !drive || drive->empty() || !disks.is_array()) return std::unexpected(refusal);
  const auto first = techlog_dir::first_usable_disk(*drive, disks);
  if (!first) return std::unexpected(refusal);
  const auto chosen = techlog_dir::best_disk(*drive, *first, disks);
  if (!chosen) return std::unexpected(refusal);
  // This read and the one of `free_bytes` below throw on a wrong JSON type, so the chosen entry
  // must carry a string and a number there.
  const std::string mount = (*chosen)["mountpoint"].get<std::string>();
  TechlogPlace place;
  if (*drive == "/") {
    // The root needs its own case: joining "/" with the subfolder would start the path with two
    // slashes. A mount such as "/data" gives "/data/1c-qel/techlog".
    place.dir = mount == "/" ? std::string("/var/log/1c-qel/techlog") : fmt::format("{}/1c-qel/techlog", mount);
  } else {
    // Trailing separators go first, so "D:\" becomes "D:" and the result is "D:\1c-qel\techlog"
    // with single separators.
    std::string_view bare = mount;
    while (!bare.empty() && is_separator(bare.back())) bare.remove_suffix(1);
    place.dir = fmt::format("{}\\1c-qel\\techlog", bare);
  }
  place.on_system_drive = equals_ignoring_ascii_case(mount, *drive);
  // Whole mebibytes, as the disk choice counts them, in decimal gigabytes.
  const std::uint64_t free = (*chosen)["free_bytes"].get<std::uint64_t>() / kMiB;
  // Rounding down can matter at the threshold: 10000000000 bytes are 9536 whole mebibytes, or
  // about 9.9992 GB, which is below `kLowSpaceGb` and brings the warning.
  place.free_gb = static_cast<double>(free * kMiB) / 1e9;
  return place;
}

// The order is the typed directory, then the one in the settings, then a proposal. A typed
// directory that fails its check ends in that error; the later sources are not tried.
Hooked<std::string> resolve_techlog_dir(const StepContext& ctx) {
  if (const auto typed = text_of(member(ctx.params, "techlog_dir"))) {
    return techlog_dir::check_techlog_dir(*typed, ctx.settings);
  }
  if (ctx.settings.is_object()) {
    if (auto known = launch_spec::techlog_dir_from_extra(ctx.settings)) return known->dir;
  }
  auto place = propose_techlog_dir(ctx.prep_answers);
  if (!place) return std::unexpected(place.error());
  return place->dir;
}

// Follows the order of `resolve_techlog_dir` but cannot call it, because a proposal needs the very
// answer these arguments ask for. A typed directory asks about its own path, and with no directory
// known the arguments are empty.
Hooked<Value> system_metrics_args(const StepContext& ctx) {
  if (const auto typed = text_of(member(ctx.params, "techlog_dir"))) {
    auto checked = techlog_dir::check_techlog_dir(*typed, ctx.settings);
    if (!checked) return std::unexpected(checked.error());
    return Value{{"path", *checked}};
  }
  // A directory from the settings needs no disk figures, and `techlog_consent_details` shows none
  // in that case. Both conditions have to change together.
  if (ctx.settings.is_object() && launch_spec::techlog_dir_from_extra(ctx.settings)) return Value(nullptr);
  return Value::object();
}

Hooked<Value> find_1c_paths_empty_args(const StepContext&) { return Value::object(); }

// Needs the `find_1c_paths` answer for the version and, when a directory must be proposed, the
// `system_metrics` answer as well. A missing platform is reported before a directory problem.
Hooked<Value> suggest_logcfg_args(const StepContext& ctx) {
  auto platform = platform_conf_dir(ctx.prep_answers);
  if (!platform) return std::unexpected(platform.error());
  auto dir = resolve_techlog_dir(ctx);
  if (!dir) return std::unexpected(dir.error());
  return Value{{"scenario", "performance_calls"},
               {"platform_version", platform->version},
               {"log_location", *dir},
               {"history_hours", kHistoryHours}};
}

Hooked<Value> techlog_apply_args(const StepContext& ctx) {
  auto conf_dir = conf_dir_for_logcfg(ctx.prep_answers);
  if (!conf_dir) return std::unexpected(conf_dir.error());
  auto content = proposed_logcfg_xml(ctx.prep_answers);
  if (!content) return std::unexpected(content.error());
  return Value{{"conf_dir", *conf_dir}, {"content", *content}};
}

Hooked<Value> techlog_profile_patch(const StepContext& ctx) {
  auto dir = resolve_techlog_dir(ctx);
  if (!dir) return std::unexpected(dir.error());
  return Value{{"techlog_path", *dir}, {"techlog_configured", true}};
}

// Takes the old content and the fingerprint from the write's answer, and works out the directory
// again from the same earlier answers that `techlog_apply_args` used.
Hooked<Value> techlog_undo_args(const StepContext& ctx, const Value& apply_answer) {
  const Value& previous = member(apply_answer, "previous_content");
  // A null `previous_content` is accepted and passed on. The `contains` test tells that null apart
  // from a missing key, which is refused.
  if (!apply_answer.is_object() || !apply_answer.contains("previous_content") ||
      !(previous.is_string() || previous.is_null())) {
    return std::unexpected("в ответе записи нет прежнего содержимого");
  }
  auto content = proposed_logcfg_xml(ctx.prep_answers);
  if (!content) return std::unexpected(content.error());
  // When the old content equals what the step writes, restoring it would change nothing, so no
  // undo is offered.
  if (previous.is_string() && previous.get_ref<const std::string&>() == *content) {
    return std::unexpected("прежнее содержимое совпадает с записанным — это наше же значение");
  }
  const auto sha = text_of(member(apply_answer, "written_sha256"));
  if (!sha) return std::unexpected("в ответе записи нет отпечатка записанного");
  auto conf_dir = conf_dir_for_logcfg(ctx.prep_answers);
  if (!conf_dir) return std::unexpected(conf_dir.error());
  return Value{{"conf_dir", *conf_dir}, {"previous_content", previous}, {"written_sha256", *sha}};
}

// The settings directory and the file content are quoted from `apply_args`, so the user sees what
// those arguments hold. The log directory and the disk figures come from the context.
Hooked<std::string> techlog_consent_details(const StepContext& ctx, const Value& apply_args) {
  const auto conf_dir = text_of(member(apply_args, "conf_dir"));
  if (!conf_dir) return std::unexpected(fmt::format("в аргументах записи нет `{}`", "conf_dir"));
  auto dir = resolve_techlog_dir(ctx);
  if (!dir) return std::unexpected(dir.error());
  std::optional<DiskFacts> facts;
  // Only a typed directory that was used reads the disk of that directory.
  if (text_of(member(ctx.params, "techlog_dir"))) {
    facts = path_disk_facts(prep_answer(ctx, "system_metrics"));
  } else if (!(ctx.settings.is_object() && launch_spec::techlog_dir_from_extra(ctx.settings))) {
    // `resolve_techlog_dir` returns only the path, so the proposal is made once more for its disk
    // figures. The same answers give the same disk.
    auto place = propose_techlog_dir(ctx.prep_answers);
    if (!place) return std::unexpected(place.error());
    facts = DiskFacts{place->free_gb, place->on_system_drive};
  }
  const auto content = text_of(member(apply_args, "content"));
  if (!content) return std::unexpected(fmt::format("в аргументах записи нет `{}`", "content"));
  return fmt::format("Каталог настроек: {}\nЖурнал будет писаться в: {}\n{}{}\nСодержимое logcfg.xml:\n{}", *conf_dir,
                     *dir, disk_paragraph(facts), kSwitchOffNotice, *content);
}

// The tool takes no arguments. The directory is resolved only so that a failure shows here with
// its reason, where `techlog_verified` could answer nothing but false.
Hooked<Value> techlog_verify_args(const StepContext& ctx) {
  auto dir = resolve_techlog_dir(ctx);
  if (!dir) return std::unexpected(dir.error());
  return Value::object();
}

// Each condition must hold: the directory matches and is confirmed, the logcfg.xml is the expected
// one and the events are there. Missing or mistyped data counts as not verified.
bool techlog_verified(const StepContext& ctx, const Value& answer) {
  const auto dir = resolve_techlog_dir(ctx);
  if (!dir) return false;
  const auto reported = text_of(member(answer, "techlog_dir"));
  if (!reported || !same_path(*dir, *reported) || !techlog_dir_confirmed(answer)) return false;
  const auto platform_path = text_of(member(answer, "platform_path"));
  if (!platform_path) return false;
  // Derived from the platform path in this answer, not from the earlier ones, so the file list and
  // the directory it is compared with come from the same reply.
  const auto platform = conf_dir_from_platform_path(*platform_path);
  if (!platform || !logcfg_path_is_ours(answer, platform->conf_dir)) return false;
  return has_expected_events(member(answer, "techlog_events"));
}

// The directory of a logcfg.xml already found wins over the `conf` folder beside the platform's
// executable. A found path without a separator has no parent and falls back to the platform.
Hooked<std::string> conf_dir_for_logcfg(const Value& prep_answers) {
  if (const auto logcfg = text_of(member(member(prep_answers, "find_1c_paths"), "logcfg_path"))) {
    if (auto parent = parent_dir(*logcfg)) return *parent;
  }
  auto platform = platform_conf_dir(prep_answers);
  if (!platform) return std::unexpected(platform.error());
  return platform->conf_dir;
}

Hooked<PlatformDir> platform_conf_dir(const Value& prep_answers) {
  const auto path = text_of(member(member(prep_answers, "find_1c_paths"), "platform_path"));
  if (!path) return std::unexpected("на сервере не найден исполняемый файл платформы 1С");
  return conf_dir_from_platform_path(*path);
}

// Accepts "8.3.24" and "8.3.24.1342"; refuses "8.3" for too few parts, "8.2.19" for its generation
// and "8.10.1" because the second part must be one digit.
bool is_platform_version(std::string_view text) {
  const auto parts = split_any(text, [](char c) { return c == '.'; });
  if (parts.size() != 3 && parts.size() != 4) return false;
  for (auto part : parts) {
    // The empty test is needed because `all_of` is true for an empty part, which would let
    // "8.3..5" through.
    if (part.empty() || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; })) return false;
  }
  // The generations the log template knows: 8.3 to 8.9.
  return parts[0] == "8" && parts[1].size() == 1 && parts[1][0] >= '3';
}

// For "C:\1cv8\8.3.24.1342\bin\1cv8.exe" the last folder is "bin", so the version is read one
// level higher, while the result stays "C:\1cv8\8.3.24.1342\bin\conf". The path's own separator is
// reused.
Hooked<PlatformDir> conf_dir_from_platform_path(std::string_view path) {
  const auto cut = last_separator(path);
  if (cut == std::string_view::npos) return std::unexpected(no_version(path));
  const std::string_view dir = path.substr(0, cut);
  const char separator = path[cut];
  const auto components = split_any(dir, is_separator);
  std::string_view version = components.back();
  if (components.size() >= 2 && equals_ignoring_ascii_case(version, "bin")) version = components[components.size() - 2];
  if (!is_platform_version(version)) return std::unexpected(no_version(path));
  return PlatformDir{std::string(dir) + separator + "conf", std::string(version)};
}

// "logcfg.xml" has no parent, while "/logcfg.xml" has an empty one.
std::optional<std::string> parent_dir(std::string_view path) {
  const auto cut = last_separator(path);
  if (cut == std::string_view::npos) return std::nullopt;
  return std::string(path.substr(0, cut));
}

// Trimming serves only the blank test. The text is returned whole, as the undo compares it exactly
// with the previous content.
Hooked<std::string> proposed_logcfg_xml(const Value& prep_answers) {
  const auto xml = text_of(member(member(prep_answers, "suggest_logcfg"), "logcfg_xml"));
  if (!xml || qel_base::unicode::trim(*xml).empty()) return std::unexpected("шаблон настройки журнала пришёл пустым");
  return *xml;
}

bool techlog_dir_confirmed(const Value& answer) {
  const auto status = text_of(member(answer, "techlog_dir_status"));
  // An absent status equals neither word, so it ends as false on the next line. "unknown" is
  // accepted only if log files have appeared since the configuration.
  if (status == "writable") return true;
  if (status != "unknown") return false;
  const Value& files = member(answer, "techlog_files_after_config");
  return files.is_boolean() && files.get<bool>();
}

bool same_path(std::string_view first, std::string_view second) {
  const std::string a = qel_exec_core::forward_slash_path(first);
  const std::string b = qel_exec_core::forward_slash_path(second);
  // Paths with a drive letter compare without ASCII case, others exactly. Looking at `a` alone is
  // enough: if `b` has no colon in second place, the two differ anyway.
  if (a.size() > 1 && a[1] == ':') return equals_ignoring_ascii_case(a, b);
  return a == b;
}

}  // namespace qel_executor::setup::techlog
