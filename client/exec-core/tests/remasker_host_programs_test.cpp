// A known host's first label of letters alone is that host where a program
// takes a host (its host options, the host argument of a network tool, a
// list under a host-named key, "[sql]:5432"), and an ordinary word after the
// same options of any other program, after "source=" and in prose; through
// the masks an answer's texts and the log lines take. A host field's value
// is a known host only where that host's name is followed by nothing, its
// domain or a port; a full name whose first label names no host (a login, a
// database's name) is a host of its own.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "anonymizer_masker_fixture.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_core/anonymizer/apply_masks_text.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"
#include "qel_exec_core/anonymizer/tool_result_masker.hpp"

namespace qel_exec_core::anonymizer::host_programs_testing {
namespace {

const std::vector<RemaskPair> kHosts = {
    {"host_00000001", "sql.corp.local"}, {"host_00000002", "buh.corp.local"}, {"host_00000003", "backup.corp.local"}};

// The pseudonym of a label as the texts spell it.
std::string pseudonym_of(std::string label) {
  for (char& c : label) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const RemaskPair& pair : kHosts) {
    if (pair.real_value.starts_with(label + ".")) return pair.pseudonym;
  }
  return {};
}

// An answer's second pass and the log lines' mask, both knowing the hosts.
class HostProgramsTest : public ::testing::Test {
 protected:
  HostProgramsTest() : answers_(remasker::build(kHosts, {}, remasker::kWholeWordBelow)) { logs_.register_unmasked_pairs(kHosts); }

  void expect_masked(const std::string& text, const std::string& expected) {
    const Remasker* mask = &*answers_;
    EXPECT_EQ(apply_masks::mask_known_and_secrets(std::span(&mask, 1), text), expected) << "answer: " << text;
    EXPECT_EQ(logs_.mask_line(text), expected) << "log: " << text;
  }

  std::optional<Remasker> answers_;
  adapter_log_mask::AdapterLogMaskRegistry logs_;
};

TEST_F(HostProgramsTest, ALabelIsAHostWhereItsProgramTakesOneAndAWordElsewhere) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nc sql 5432", "nc host_00000001 5432"},
      {"nc -zv sql 1541", "nc -zv host_00000001 1541"},
      {"Test-NetConnection sql -Port 1541", "Test-NetConnection host_00000001 -Port 1541"},
      {"ssh -J sql other", "ssh -J host_00000001 other"},
      {"dig sql; dig +short SQL", "dig host_00000001; dig +short host_00000001"},
      {"hosts: [sql, buh]", "hosts: [host_00000001, host_00000002]"},
      {"{\"hosts\": [\"backup\", \"sql\"]}", "{\"hosts\": [\"host_00000003\", \"host_00000001\"]}"},
      {"hosts:\n  - sql\n  - buh\nservers:\n- backup", "hosts:\n  - host_00000001\n  - host_00000002\nservers:\n- host_00000003"},
      {"{\n  \"servers\": [\n    \"sql\",\n    \"buh\"\n  ]\n}", "{\n  \"servers\": [\n    \"host_00000001\",\n    \"host_00000002\"\n  ]\n}"},
      {"[sql]:5432", "[host_00000001]:5432"},
      {"psql -hsql -d db", "psql -hhost_00000001 -d db"},
      {"mysql -hbuh db", "mysql -hhost_00000002 db"},
      {"sqlcmd -S SQL -E; bcp x out y -Sbuh", "sqlcmd -S host_00000001 -E; bcp x out y -Shost_00000002"},
      {"Enter-PSSession -ComputerName buh", "Enter-PSSession -ComputerName host_00000002"},
      {"1cv8 DESIGNER /S sql\\buh", "1cv8 DESIGNER /S host_00000001\\buh"},
      // The same options of programs that take no host, a list of no
      // host-named key, "source=", prose.
      {"du -h backup", "du -h backup"},
      {"grep -h sql *.log", "grep -h sql *.log"},
      {"ls -S buh; sort -Ssql; df -h=sql; free -J sql", "ls -S buh; sort -Ssql; df -h=sql; free -J sql"},
      // An option named as a host key is a host's under any program.
      {"tool --hostname sql --server=BUH -ComputerName backup",
       "tool --hostname host_00000001 --server=host_00000002 -ComputerName host_00000003"},
      {"source=sql", "source=sql"},
      {"SQL Server backup failed", "SQL Server backup failed"},
      {"tags: [sql, buh]\nsteps:\n  - backup", "tags: [sql, buh]\nsteps:\n  - backup"},
      {"[sql] и [buh] готовы", "[sql] и [buh] готовы"},
  };
  for (const auto& [text, expected] : cases) expect_masked(text, expected);
}

// The programs shell completion completes a host for, and the files that
// list hosts: a hosts file's names after the address, a known_hosts line's
// names before the key's type, an inventory's host lines and keys.
TEST_F(HostProgramsTest, ALabelIsAHostAfterEveryCompletedProgramAndInTheFilesThatListHosts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pg_isready -h sql -p 5432", "pg_isready -h host_00000001 -p 5432"},
      {"arp -a sql", "arp -a host_00000001"},
      {"xfreerdp /v:sql /f", "xfreerdp /v:host_00000001 /f"},
      {"nmap -p 22,443 sql; nmap -sn buh", "nmap -p 22,443 host_00000001; nmap -sn host_00000002"},
      {"nmap -iL sql -oN buh backup", "nmap -iL sql -oN buh host_00000003"},
      {"ssh-keygen -F sql; ssh-keygen -R buh", "ssh-keygen -F host_00000001; ssh-keygen -R host_00000002"},
      {"sudo -h sql id; mussh -h buh -c uptime", "sudo -h host_00000001 id; mussh -h host_00000002 -c uptime"},
      {"wol -i sql; influx -host buh", "wol -i host_00000001; influx -host host_00000002"},
      {"ssh -oProxyJump=sql buh", "ssh -oProxyJump=host_00000001 host_00000002"},
      // A quoted argument is one word, unless it is a command line itself.
      {"lftp -e 'mirror sql /srv/sql; bye' buh", "lftp -e 'mirror sql /srv/sql; bye' host_00000002"},
      {"ssh buh 'ping -c1 sql'", "ssh host_00000002 'ping -c1 host_00000001'"},
      {"sh -c \"nc -zv sql 1541\"", "sh -c \"nc -zv host_00000001 1541\""},
      {"ansible -i sql, all -m ping", "ansible -i host_00000001, all -m ping"},
      {"ansible-playbook -i buh,sql, site.yml", "ansible-playbook -i host_00000002,host_00000001, site.yml"},
      {"ssh -o ProxyJump=sql buh; ssh -o HostName=backup x", "ssh -o ProxyJump=host_00000001 host_00000002; ssh -o HostName=host_00000003 x"},
      {"ssh-keyscan -p 22 sql >> known", "ssh-keyscan -p 22 host_00000001 >> known"},
      {"getent hosts sql; getent ahostsv4 buh", "getent hosts host_00000001; getent ahostsv4 host_00000002"},
      {"ping6 -c 1 sql", "ping6 -c 1 host_00000001"},
      {"iperf3 -c sql; curl -x buh:3128 http://x/; ipmitool -H backup power status",
       "iperf3 -c host_00000001; curl -x host_00000002:3128 http://x/; ipmitool -H host_00000003 power status"},
      {"psql -h buh,sql -d db", "psql -h host_00000002,host_00000001 -d db"},
      {"xhost +sql; xhost -BUH; xhost +buh -backup",
       "xhost +host_00000001; xhost -host_00000002; xhost +host_00000002 -host_00000003"},
      {"[db]\nsql ansible_port=2222\nbuh\n\n[web:vars]\nbackup=1",
       "[db]\nhost_00000001 ansible_port=2222\nhost_00000002\n\n[web:vars]\nbackup=1"},
      {"all:\n  hosts:\n    sql:\n      ansible_port: 2222\n    buh:\n  vars:\n    backup: 1",
       "all:\n  hosts:\n    host_00000001:\n      ansible_port: 2222\n    host_00000002:\n  vars:\n    backup: 1"},
      {"ip_60fc3354\tsql", "ip_60fc3354\thost_00000001"},
      {"sql,buh ssh-ed25519 AAAAC3NzaC1lZDI1NTE5\n@revoked backup ssh-rsa AAAAB3NzaC1yc2E",
       "host_00000001,host_00000002 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5\n@revoked host_00000003 ssh-rsa AAAAB3NzaC1yc2E"},
      // An inventory file, another database of getent, a list's item that
      // is a key, the words of prose and of other files.
      {"ansible -i sql all", "ansible -i sql all"},
      {"getent passwd sql", "getent passwd sql"},
      {"psql -h db,sql=1", "psql -h db,sql=1"},
      {"tags:\n  sql:\n    x: 1", "tags:\n  sql:\n    x: 1"},
      {"[note]\nsql is slow today", "[note]\nsql is slow today"},
      {"10 sql rows; 2027.01.01 sql", "10 sql rows; 2027.01.01 sql"},
      {"sql ssh access denied", "sql ssh access denied"},
      {"xhost +; xhost -; ls +sql; ls -sql", "xhost +; xhost -; ls +sql; ls -sql"},
  };
  for (const auto& [text, expected] : cases) expect_masked(text, expected);
  // The logs hide the addresses too.
  const Remasker* mask = &*answers_;
  for (const std::string text : {"10.0.0.5\tsql buh # db\n::1 backup", "sql,10.0.0.5 ssh-ed25519 AAAAC3NzaC1lZDI1NTE5"}) {
    const std::string answered = apply_masks::mask_known_and_secrets(std::span(&mask, 1), text);
    for (const std::string& masked : {answered, logs_.mask_line(text)}) {
      for (const std::string label : {"sql", "buh", "backup"}) EXPECT_EQ(masked.find(label), std::string::npos) << masked;
    }
  }
}

// A label a decoded reading shows whole is hidden as written, as a known
// value is: "%20", "+" and escapes read as a border.
TEST(HostLabelReadings, ALabelIsHiddenWhereAnyReadingShowsItWhole) {
  std::vector<RemaskPair> hosts = kHosts;
  hosts.push_back({"host_00000009", "srv-1c.corp.local"});
  const auto built = remasker::build(hosts, {}, remasker::kWholeWordBelow);
  ASSERT_TRUE(built.has_value());
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
           {"node%20srv-1c%20down", "node%20host_00000009%20down"},
           {"q=srv-1c+down", "q=host_00000009+down"},
           {"\\u0020srv-1c\\u0020", "\\u0020host_00000009\\u0020"},
           {"ping%20sql", "ping%20host_00000001"},
           {"du%20-h%20sql", "du%20-h%20sql"}}) {
    EXPECT_EQ(remasker::replace(*built, text), expected) << text;
  }
}

// Each program with each of its host options or its host argument, glued,
// spaced or after "=", the label in any letter case, a random rest of the
// line; and the same one-letter options under programs that take no host,
// whose label stays as written.
struct HostOption {
  std::string program;
  std::string option;
};

const std::vector<HostOption> kHostOptions = {
    {"psql", "-h"},       {"psql", "--host"},      {"pg_dump", "-h"},           {"pg_restore", "--host"},
    {"pg_basebackup", "-h"}, {"mysql", "-h"},      {"mysqldump", "--host"},     {"redis-cli", "-h"},
    {"clickhouse-client", "--host"}, {"sqlcmd", "-S"}, {"bcp", "-S"},           {"osql", "-S"},
    {"ssh", "-J"},        {"ssh", "-W"},           {"Enter-PSSession", "-ComputerName"}, {"mstsc", "/v:"}};

const std::vector<std::string> kNetworkTools = {
    "ssh",     "scp",  "sftp",     "rsync",  "telnet", "nc",   "ncat",         "netcat",
    "ping",    "traceroute", "tracert", "pathping", "mtr",  "nslookup", "dig", "host",
    "Test-NetConnection", "Test-Connection", "Resolve-DnsName", "Enter-PSSession"};

// What only the programs of the table take a host after.
const std::vector<std::string> kOneLetterOptions = {"-h", "-S", "-J", "-W", "/v:"};

const std::vector<std::string> kNoHostPrograms = {"du", "df", "grep", "ls", "sort", "free"};
const std::vector<std::string> kLabels = {"sql", "buh", "backup"};
const std::vector<std::string> kRests = {"", " -d db", " 2>&1", " | tee out.log", "; echo done", " -p 5432"};

std::string respelled(std::string label, std::mt19937& random) {
  switch (random() % 3) {
    case 0: return label;
    case 1:
      for (char& c : label) c = static_cast<char>(c - 'a' + 'A');
      return label;
    default: label[0] = static_cast<char>(label[0] - 'a' + 'A'); return label;
  }
}

// How the option meets its value: glued (one letter, or "/v:"), with a
// blank, or after "=".
std::string joined(const std::string& option, std::mt19937& random) {
  if (option.ends_with(':')) return option;
  const bool one_letter = option.size() == 2;
  switch (random() % 3) {
    case 0: return one_letter ? option : option + " ";
    case 1: return option + " ";
    default: return option + "=";
  }
}

template <class T>
const T& pick(const std::vector<T>& from, std::mt19937& random) {
  return from[random() % from.size()];
}

struct Case {
  std::string text;
  std::string expected;
};

Case make_case(std::mt19937& random) {
  const std::string label = respelled(pick(kLabels, random), random);
  const std::string rest = pick(kRests, random);
  std::string head;
  bool host = true;
  switch (random() % 3) {
    case 0: {
      const HostOption& option = pick(kHostOptions, random);
      head = option.program + " " + joined(option.option, random);
      break;
    }
    case 1: head = pick(kNetworkTools, random) + " "; break;
    default: {
      host = false;
      head = pick(kNoHostPrograms, random) + " " + joined(pick(kOneLetterOptions, random), random);
    }
  }
  return {head + label + rest, head + (host ? pseudonym_of(label) : label) + rest};
}

TEST_F(HostProgramsTest, EveryProgramsHostPlaceHidesTheLabelAndNoOtherProgramsDoes) {
  constexpr std::uint32_t kSeed = 127'004;
  constexpr int kCases = 2'000;
  for (int n = 0; n < kCases; ++n) {
    const std::uint32_t seed = kSeed + static_cast<std::uint32_t>(n);
    std::mt19937 random(seed);
    const Case c = make_case(random);
    const Remasker* mask = &*answers_;
    const std::string answered = apply_masks::mask_known_and_secrets(std::span(&mask, 1), c.text);
    const std::string logged = logs_.mask_line(c.text);
    if (answered == c.expected && logged == c.expected) continue;
    ADD_FAILURE() << "seed " << seed << "\n text:     " << c.text << "\n expected: " << c.expected
                  << "\n answer:   " << answered << "\n log:      " << logged;
    return;
  }
}

using nlohmann::json;
using tool_result_masker::MaskCallInfo;

json masked_as(std::string_view category) { return {{"x-qel-mask", category}}; }

MaskCallInfo call_with(std::vector<RemaskPair> pairs) {
  return {.mcp_server_id = "1c-rac",
          .tool_name = "hosts",
          .arguments = json::object(),
          .unmasked_pairs = std::move(pairs),
          .trace_id = qel_base::Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff").value()};
}

class HostFieldsTest : public testing::MaskerTest {
 protected:
  json mask(const MaskCallInfo& call, json value) {
    const json schema = {{"type", "object"},
                         {"properties",
                          {{"host", masked_as("pii.hostname")},
                           {"hosts", {{"type", "array"}, {"items", masked_as("pii.hostname")}}},
                           {"note", masked_as("freetext")}}}};
    const AnonymizerContext with_registry{db(), ring_, clock_, &registry_};
    auto masked = run(tool_result_masker::mask_tool_result(with_registry, call, std::move(value), schema));
    EXPECT_TRUE(masked.has_value());
    return masked ? masked->value : json();
  }

  adapter_log_mask::AdapterLogMaskRegistry registry_;
};

// Whatever follows the name but a domain or a port is no part of the host:
// the known name beside it is hidden too, as any reading of it shows it.
TEST_F(HostFieldsTest, AKnownHostFollowedByMoreThanItsDomainIsNoneOfItsSpellings) {
  const MaskCallInfo call = call_with({{"host_1a2b3c4d", "srv-1c-01"}});
  for (const std::string value : {"srv-1C-01. SRV-1C-01+", "srv-1c-01. srv-1c-01", "srv-1c-01.corp x srv-1c-01"}) {
    const std::string host = mask(call, {{"host", value}})["host"];
    EXPECT_EQ(qel_base::unicode::to_lower(host).find("srv-1c-01"), std::string::npos) << value << " -> " << host;
  }
  EXPECT_EQ(mask(call, {{"host", "SRV-1C-01.corp.local:1541"}})["host"], "host_1a2b3c4d.corp.local:1541");
  EXPECT_EQ(mask(call, {{"host", "srv-1c-01."}})["host"], "host_1a2b3c4d.");
}

// kadr is a login and a database's name: a listing of kadr.corp.local
// names a host of its own, its domain hidden with it, the same pseudonym
// in the answer's text; a host the profile names keeps its full name's
// domain after its pseudonym.
TEST_F(HostFieldsTest, AFullNameWhoseFirstLabelNamesNoHostIsAHostOfItsOwn) {
  registry_.register_profile_values(json{{"onec_user", "kadr"},
                                         {"cluster_host", "srv-1c"},
                                         {"infobases", json::array({{{"id", "ib-kadr"}, {"db_name", "kadr"}}})}});
  const json masked = mask(call_with({}), {{"hosts", {"kadr.corp.local", "srv-1c.corp.local"}},
                                           {"note", "узел kadr.corp.local не отвечает"}});
  const std::string kadr = masked["hosts"][0];
  EXPECT_TRUE(kadr.starts_with("host_") && kadr.find('.') == std::string::npos) << masked.dump();
  EXPECT_EQ(masked["note"], "узел " + kadr + " не отвечает") << masked.dump();
  const std::string srv = masked["hosts"][1];
  EXPECT_TRUE(srv.starts_with("host_") && srv.ends_with(".corp.local")) << masked.dump();
  EXPECT_NE(srv.substr(0, 13), kadr);
}

}  // namespace
}  // namespace qel_exec_core::anonymizer::host_programs_testing
