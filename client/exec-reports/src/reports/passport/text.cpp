// The passport text: one summary line and nine labelled facts from the
// profile, the machine's facts and the SQL Server's own answers.
#include <fmt/format.h>

#include <limits>

#include "qel_base/unicode.hpp"
#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/blocks/passport_lists.hpp"
#include "qel_exec_reports/reports/passport.hpp"
#include "qel_platform/host.hpp"
#include "qel_platform/host_info.hpp"

namespace qel_exec_reports::reports::blocks::passport {

namespace {

using qel_base::json::Value;

// A count takes one of three Russian forms, in this order: 1 ядро, 2 ядра, 5 ядер.
constexpr format::PluralForms kCores{"ядро", "ядра", "ядер"};

bool blank(std::string_view text) { return qel_base::unicode::trim(text).empty(); }

// A missing profile, a profile that is not an object, an absent key, a value that is not a string
// and a blank string all come back as nullopt. Callers can therefore chain one source after
// another with a single test. The result is a trimmed copy that does not depend on the profile's
// lifetime.
std::optional<std::string> profile_text(const std::optional<Value>& profile, const char* key) {
  if (!profile || !profile->is_object()) return std::nullopt;
  const auto found = profile->find(key);
  if (found == profile->end() || !found->is_string()) return std::nullopt;
  const auto trimmed = qel_base::unicode::trim(found->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The name must match exactly and the first match wins. A setting the server did not report gives
// nullopt, so settings_text leaves its part out instead of printing a zero.
std::optional<std::int64_t> setting_value(const ServerSettings& settings, std::string_view name) {
  for (const auto& setting : settings.settings)
    if (setting.name == name) return setting.value_in_use;
  return std::nullopt;
}

// The machine's own figure wins; the SQL Server's is a fallback for when the local one is 0. Less
// than one whole gibibyte gives nullopt, which drops memory from the summary.
std::optional<std::string> memory_text(const build::LocalFacts& facts, const std::optional<ServerSettings>& settings) {
  std::uint64_t bytes = facts.memory_bytes;
  // The sign is tested before the cast, because a negative count turned unsigned would become an
  // enormous amount of memory.
  if (bytes == 0 && settings && settings->physical_memory_kb >= 0) {
    const auto kb = static_cast<std::uint64_t>(settings->physical_memory_kb);
    // The product saturates: more than 2^54 - 1 kilobytes would wrap when multiplied by 1024 and
    // show a small, false size.
    bytes = kb > std::numeric_limits<std::uint64_t>::max() / 1024 ? std::numeric_limits<std::uint64_t>::max() : kb * 1024;
  }
  // The shift divides by 2^30 and drops the rest: 17179869184 bytes give 16, one byte less gives
  // 15.
  const std::uint64_t gib = bytes >> 30;
  if (gib == 0) return std::nullopt;
  return fmt::format("{} ГБ", gib);
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    // The test is on the text so far, not on an index, so leading empty parts leave no stray
    // separator: an empty part followed by "a" gives just "a".
    if (!out.empty()) out += separator;
    out += part;
  }
  return out;
}

// The local name comes first, then the profile's description, then its type, and an empty string
// if none is known. local_facts always sets os_name, so the profile counts only for facts filled
// in some other way.
std::string os_text(const std::optional<Value>& profile, const build::LocalFacts& facts) {
  if (facts.os_name) return *facts.os_name;
  if (auto description = profile_text(profile, "os_description")) return *description;
  return profile_text(profile, "os_type").value_or("");
}

// The presence of settings picks the source for the whole text; the two are not mixed. If the
// server answered without a version, the profile's version is not used in its place. Version
// 15.0.2000.5 starts the text with "Microsoft SQL Server 2019 (15.0.2000.5)".
std::string dbms_text(const std::optional<Value>& profile, const std::optional<ServerSettings>& settings) {
  if (!settings) return join_present(profile_text(profile, "dbms_kind"), profile_text(profile, "dbms_version"));
  std::optional<std::string> version;
  if (settings->product_version) {
    version = fmt::format("Microsoft {} ({})", sql_server_name(*settings->product_version), *settings->product_version);
  }
  return join_present(version, settings->edition);
}

// Settings that were not found drop out, but the tempdb file count is added unconditionally, so
// the result is never empty.
std::string settings_text(const ServerSettings& settings) {
  std::vector<std::string> parts;
  if (const auto memory = setting_value(settings, "max server memory (MB)")) {
    // 2147483647 is the server's default and means no limit, so it is put in words; 8192 gives
    // "память до 8192 МБ".
    parts.push_back(*memory >= 2147483647 ? std::string("память не ограничена") : fmt::format("память до {} МБ", *memory));
  }
  if (const auto maxdop = setting_value(settings, "max degree of parallelism")) parts.push_back(fmt::format("MAXDOP {}", *maxdop));
  if (const auto threshold = setting_value(settings, "cost threshold for parallelism")) {
    parts.push_back(fmt::format("порог параллельности {}", *threshold));
  }
  parts.push_back(fmt::format("файлов данных tempdb: {}", settings.tempdb_data_file_count));
  if (settings.cpu_count > 0) parts.push_back(fmt::format("ядер у СУБД: {}", settings.cpu_count));
  return joined(parts, " · ");
}

// The pointer leads into the caller's profile and is valid only while that profile lives
// unchanged. An empty array still gives a non-null pointer, so a caller that cares must test for
// emptiness itself.
const Value* infobase_list(const std::optional<Value>& profile) {
  if (!profile || !profile->is_object()) return nullptr;
  const auto found = profile->find("infobases");
  if (found == profile->end() || !found->is_array()) return nullptr;
  return &*found;
}

std::optional<std::string> element_text(const Value& element, const char* key) {
  if (!element.is_object()) return std::nullopt;
  const auto found = element.find(key);
  if (found == element.end() || !found->is_string() || blank(found->get_ref<const std::string&>())) return std::nullopt;
  return std::string(qel_base::unicode::trim(found->get_ref<const std::string&>()));
}

// Names keep the order of the list within each of the two groups. No list, or a list without one
// usable name, gives an empty string.
std::string infobases_text(const std::optional<Value>& profile) {
  const auto* list = infobase_list(profile);
  if (list == nullptr) return "";
  std::vector<std::string> included;
  std::vector<std::string> excluded;
  for (const auto& element : *list) {
    const auto name = element_text(element, "name");
    // A name also proves that the element is an object, which the lookup of in_reports below
    // relies on.
    if (!name) continue;
    const auto in_reports = element.find("in_reports");
    // Only an explicit boolean false takes a base out; a missing flag, a null or the string
    // "false" leaves it in.
    const bool out = in_reports != element.end() && in_reports->is_boolean() && !in_reports->get<bool>();
    (out ? excluded : included).push_back(*name);
  }
  // With A in the reports and B out of them, both groups are named. With A alone the text is just
  // "A", and with B alone it says that no base is in the reports.
  if (!included.empty() && !excluded.empty()) {
    return fmt::format("в отчёты входят: {}; ещё в кластере: {}", joined(included, ", "), joined(excluded, ", "));
  }
  if (!excluded.empty()) return "в отчёты не входит ни одна: " + joined(excluded, ", ");
  return joined(included, ", ");
}

// Once the list has at least one element the text is never empty: it ends with the fixed sentence
// about the configuration's name and version even when no purposes are recorded.
std::string configuration_text(const std::optional<Value>& profile) {
  const auto* list = infobase_list(profile);
  if (list == nullptr || list->empty()) return "";
  const auto found = purposes(*list);
  const std::string origin = found.empty() ? std::string("назначение баз в онбординге не записано")
                                              : "по назначению из онбординга: " + joined(found, "; ");
  return origin + ". Имя и версия конфигурации появятся со служебным пользователем 1С";
}

// The pieces between runs of white space.
std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = qel_base::unicode::decode_at(text, at);
    // The text is walked by code points, so white space of several bytes splits words too. Bytes
    // that do not decode are kept as part of the word.
    if (decoded.valid && qel_base::unicode::is_white_space(decoded.code_point)) {
      if (!word.empty()) out.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      word.clear();
    } else {
      word.append(text.substr(at, decoded.length));
    }
    at += decoded.length;
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// Accepts exactly four groups of ASCII digits parted by dots: "8.3.24.1234" passes, while "8.3"
// and a text of five groups fail.
bool four_numbers(std::string_view component) {
  int groups = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = component.find('.', start);
    const auto group = component.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty group means a leading, trailing or doubled dot, or an empty component, such as the
    // one before the first slash of "/opt".
    if (group.empty()) return false;
    for (const char c : group)
      if (c < '0' || c > '9') return false;
    ++groups;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return groups == 4;
}

}  // namespace

build::LocalFacts local_facts() {
  build::LocalFacts facts;
  // Whatever os_type reports other than "windows" is shown as Linux.
  facts.os_name = qel_platform::os_type() == "windows" ? "Windows" : "Linux";
  facts.host_name = qel_platform::computer_name();
  facts.addresses = qel_platform::interface_addresses();
  qel_platform::host_info::SystemInfo system;
  system.refresh_processors();
  system.refresh_memory();
  const auto& processors = system.processors();
  // The first processor's brand speaks for the whole machine. The emptiness test must come first,
  // since front() on an empty list is undefined; a blank brand leaves cpu_model unset.
  if (!processors.empty() && !blank(processors.front().brand)) {
    facts.cpu_model = std::string(qel_base::unicode::trim(processors.front().brand));
  }
  facts.logical_cpus = processors.size();
  facts.memory_bytes = system.memory().total_bytes;
  return facts;
}

// The sources are tried from the profile's host name through the local name and the remote-access
// hosts to the cluster address; the first one with text is the answer.
std::optional<std::string> hosts(const std::optional<Value>& profile, const build::LocalFacts& facts) {
  if (auto host = profile_text(profile, "os_hostname")) return host;
  if (!facts.host_name.empty()) return facts.host_name;
  for (const char* key : {"winrm_host", "ssh_host"}) {
    if (auto host = profile_text(profile, key)) return host;
  }
  // The port is cut off: "srv1:1541" gives "srv1". Without a colon find returns npos and the whole
  // address stays.
  if (auto address = profile_text(profile, "cluster_address")) return address->substr(0, address->find(':'));
  return std::nullopt;
}

// A recorded version wins; otherwise the first path component made of four numbers is taken, so
// "/opt/1cv8/8.3.24.1234/bin" gives "8.3.24.1234". Both kinds of slash part components, which
// covers Windows and Linux paths.
std::optional<std::string> platform(const std::optional<Value>& profile) {
  if (auto version = profile_text(profile, "platform_version")) return version;
  const auto path = profile_text(profile, "platform_path");
  if (!path) return std::nullopt;
  std::size_t start = 0;
  // After a trailing slash start equals the size. That is still a valid position for substr and
  // yields an empty component, which four_numbers turns down.
  while (start <= path->size()) {
    const auto end = path->find_first_of("\\/", start);
    const std::string_view component = std::string_view(*path).substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (four_numbers(component)) return std::string(component);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// Everything from " CPU" on is dropped, then the marks: "Foo(R) Bar(TM) 9 CPU @ 3.20GHz" becomes
// "Foo Bar 9". A model without " CPU" keeps its full length.
std::string cpu_name(std::string_view model) {
  std::string text(model.substr(0, model.find(" CPU")));
  for (const std::string_view mark : {"(R)", "(TM)", "(r)"}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.erase(at, mark.size());
  }
  // Splitting and joining again closes the double spaces that an erased mark can leave.
  return joined(words(text), " ");
}

// The major number picks the year: "15.0.2000.5" gives 15, index 4, "SQL Server 2019". A major
// outside the table, or one that is not a number, puts the whole version after the name, as in
// "SQL Server 10.50.1600".
std::string sql_server_name(std::string_view version) {
  std::string_view major = version.substr(0, version.find('.'));
  if (major.starts_with('+')) major.remove_prefix(1);
  std::uint64_t number = 0;
  bool parsed = !major.empty();
  for (const char c : major) {
    if (c < '0' || c > '9') {
      parsed = false;
      break;
    }
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    // Testing after each digit keeps the number within 32 bits, so the next multiplication by ten
    // cannot overflow 64 bits however long the input is.
    if (number > 0xffffffffULL) {
      parsed = false;
      break;
    }
  }
  static constexpr std::array<int, 7> kYears{2012, 2014, 2016, 2017, 2019, 2022, 2025};
  // The bounds 11 and 17 match the seven table entries; a new entry needs the array size and the
  // upper bound changed together.
  if (parsed && number >= 11 && number <= 17) return fmt::format("SQL Server {}", kYears[number - 11]);
  return fmt::format("SQL Server {}", version);
}

// Absent and blank texts are left out along with their comma. If both are missing the result is an
// empty string, not nullopt.
std::string join_present(const std::optional<std::string>& first, const std::optional<std::string>& second) {
  std::vector<std::string> parts;
  for (const auto* text : {&first, &second})
    if (*text && !blank(**text)) parts.push_back(**text);
  return joined(parts, ", ");
}

// Processor, memory, platform and SQL Server names are worked out first; the first three serve
// both the summary and the facts, so the two cannot disagree.
Passport text(const std::optional<Value>& profile, const build::LocalFacts& facts, const PassportDbmsFacts& dbms) {
  const auto& settings = dbms.server_settings;
  const auto memory = memory_text(facts, settings);
  const std::optional<std::string> cpu = facts.cpu_model ? std::optional(cpu_name(*facts.cpu_model)) : std::nullopt;
  const auto platform_version = platform(profile);

  Passport passport;
  std::vector<std::string> summary;
  std::optional<std::string> sql_name;
  if (settings && settings->product_version) sql_name = sql_server_name(*settings->product_version);
  // The order here is the order in the summary line. The pointers refer to locals of this
  // function, so nothing is copied until a candidate proves to have text.
  const std::array<const std::optional<std::string>*, 4> candidates{&cpu, &memory, &platform_version, &sql_name};
  for (const auto* candidate : candidates)
    if (*candidate && !blank(**candidate)) summary.push_back(**candidate);
  passport.summary = summary.empty() ? std::string("сведений о сервере пока нет") : joined(summary, " · ");

  std::optional<std::string> cores;
  if (facts.logical_cpus > 0) {
    cores = fmt::format("{} логических {}", facts.logical_cpus, format::plural(facts.logical_cpus, kCores));
  }
  // The nine values are matched by position. Many share a type, so two swapped entries would
  // compile and put facts under the wrong labels.
  const Sections sections{hosts(profile, facts),
                          join_present(cpu, cores),
                          memory,
                          os_text(profile, facts),
                          platform_version,
                          dbms_text(profile, settings),
                          settings ? std::optional(settings_text(*settings)) : std::nullopt,
                          infobases_text(profile),
                          configuration_text(profile)};
  for (auto& [label, fact] : sections_with_text(sections)) passport.facts.push_back({std::move(label), std::move(fact)});
  passport.warnings = dbms_advice(settings, dbms.error_log);
  return passport;
}

}  // namespace qel_exec_reports::reports::blocks::passport
