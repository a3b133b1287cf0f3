#include "qel_observability/password_forms.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace forms = qel_observability::password_forms;

struct FormCase {
  std::string name;
  std::string text;
  std::vector<std::string> values;  // what the forms hide, in order
  std::vector<std::string> logins;  // the logins they name, in order
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> spans_of(const std::string& text, const std::vector<forms::Value>& found) {
  std::vector<std::string> out;
  for (const forms::Value& v : found) out.push_back(text.substr(v.start, v.end - v.start));
  return out;
}

class PasswordForms : public ::testing::TestWithParam<FormCase> {};

TEST_P(PasswordForms, NameTheirValuesAndLogins) {
  const FormCase& c = GetParam();
  const auto values = forms::find_values(c.text);
  const auto logins = forms::find_logins(c.text);
  ASSERT_TRUE(values && logins);
  EXPECT_EQ(spans_of(c.text, *values), c.values);
  EXPECT_EQ(spans_of(c.text, *logins), c.logins);
}

const std::string kKeyBody =
    "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7\nVJTUt9Us8cKjMzEfYyjiWA4R4/M2bS1GB4t7NXp98C3SC6dVMvDuictGeurT\n";

// The host table's programs: the logins and passwords their options name,
// the options that take a file or prompt, and the flags that take no value.
INSTANTIATE_TEST_SUITE_P(
    HostTablePrograms, PasswordForms,
    ::testing::Values(
        FormCase{"ldapwhoami -x", "ldapwhoami -x -H ldap://dc1 -D cn=orlov,ou=it,dc=corp -w Pw7q then", {"Pw7q"}, {"orlov"}},
        FormCase{"ldapsearch -D", "ldapsearch -D \"uid=orlov,dc=corp\" -W -b dc=corp", {}, {"orlov"}},
        FormCase{"ldapmodify -y", "ldapmodify -y /etc/ldap.secret -D orlov", {}, {"orlov"}},
        FormCase{"systemctl -H", "systemctl -H orlov@bmc7 status; loginctl --host=semin@bmc7 list-sessions", {},
                 {"orlov", "semin"}},
        FormCase{"busctl -H glued", "busctl -Horlov@bmc7 tree; systemd-run --host orlov@bmc7 id", {}, {"orlov", "orlov"}},
        FormCase{"ssh -J glued", "ssh -Jorlov@jump srv; scp -J semin@jump a b", {}, {"orlov", "semin"}},
        FormCase{"ssh -o ProxyJump", "ssh -oProxyJump=orlov@jump srv; sftp -o proxyjump=semin@jump,x@y srv", {},
                 {"orlov", "semin"}},
        FormCase{"mussh -p", "mussh -p orlov@proxy -h a b", {}, {"orlov"}},
        FormCase{"nc -P", "nc -X connect -x proxy7:3128 -P orlov srv 22; netcat -Psemin srv 22", {}, {"orlov", "semin"}},
        FormCase{"ncat --proxy-auth", "ncat --proxy proxy7:3128 --proxy-auth orlov:Xk7q9zz srv 22", {"Xk7q9zz"},
                 {"orlov"}},
        FormCase{"xfreerdp's gateway", "xfreerdp /v:term7 /u:orlov /p:Xk7q9zz /g:gw7 /gu:semin /gp:Qw8r2tt",
                 {"Xk7q9zz", "Qw8r2tt"}, {"orlov", "semin"}},
        FormCase{"sudo's two users", "sudo -u orlov -U semin -l", {}, {"orlov", "semin"}},
        FormCase{"a command ends with its JSON string",
                 R"(["telnet -l orlov srv", "links -lookup=sql", "ldappasswd -w Pw7qq9", "ls -s /tmp"])", {"Pw7qq9"},
                 {"orlov"}},
        FormCase{"a unit's instance is no login", "systemctl status getty@tty1.service user@1000.service", {}, {}},
        FormCase{"ipmitool -I", "ipmitool -I lanplus -H bmc7 -U orlov -P Xk7q9 chassis status", {"Xk7q9"}, {"orlov"}},
        FormCase{"ipmitool -H", "ipmitool -H bmc7 -Uorlov -f /root/ipmi.pass power on", {}, {"orlov"}},
        FormCase{"lftp -u", "lftp -u orlov,Pw7q ftp7", {"Pw7q"}, {"orlov"}},
        FormCase{"ldappasswd -D", "ldappasswd -D cn=orlov -w Pw7q -a Old1x -s New2y; ldapwhoami -w Q3z", {"Pw7q", "Old1x", "New2y", "Q3z"}, {"orlov"}},
        FormCase{"rdesktop -u", "rdesktop -u orlov -p Pw7q ts1", {"Pw7q"}, {"orlov"}},
        FormCase{"rdesktop -u", "rdesktop -u orlov -p - ts1", {}, {"orlov"}},
        FormCase{"xfreerdp /u:orlov", "xfreerdp /u:orlov /p:Pw7q /v:ts1", {"Pw7q"}, {"orlov"}},
        FormCase{"smbclient //fs/share", "smbclient //fs/share -U orlov%Pw7q", {"Pw7q"}, {"orlov"}},
        FormCase{"telnet -l", "telnet -l orlov h7", {}, {"orlov"}},
        FormCase{"rlogin -lorlov", "rlogin -lorlov h7", {}, {"orlov"}},
        FormCase{"rsh -l", "rsh -l orlov h7 uptime", {}, {"orlov"}},
        FormCase{"slogin -l", "slogin -l orlov h7", {}, {"orlov"}},
        FormCase{"ssh-copy-id -i", "ssh-copy-id -i key.pub orlov@h7", {}, {"orlov"}},
        FormCase{"autossh -M", "autossh -M 0 orlov@h7", {}, {"orlov"}},
        FormCase{"clickhouse-client -h", "clickhouse-client -h ch1 -u orlov --password Pw7q", {"Pw7q"}, {"orlov"}},
        FormCase{"sqlcmd -S", "sqlcmd -S db1 -U orlov -P Pw7q", {"Pw7q"}, {"orlov"}},
        FormCase{"mysql -u", "mysql -u orlov -pPw7q -h db1", {"Pw7q"}, {"orlov"}},
        FormCase{"mysql -u", "mysql -u orlov -p -h db1", {}, {"orlov"}},
        FormCase{"redis-cli -h", "redis-cli -h r1 --user orlov -a Pw7q", {"Pw7q"}, {"orlov"}},
        FormCase{"curl -u", "curl -u orlov:Pw7q https://h7/", {"Pw7q"}, {"orlov"}},
        FormCase{"wget --user=orlov", "wget --user=orlov --password=Pw7q https://h7/f", {"Pw7q"}, {"orlov"}},
        FormCase{"sudo -u", "sudo -u orlov id", {}, {"orlov"}},
        // ftp's prompt and a compose file's key, the free text's places
        FormCase{"Name (ftp7:orlov):", "Name (ftp7:orlov): ", {}, {"orlov"}},
        FormCase{"Name (ftp7:root):", "Name (ftp7:root): orlov", {}, {"root", "orlov"}},
        FormCase{"POSTGRES_USER: orlov", "      POSTGRES_USER: orlov", {}, {"orlov"}},
        // a flag takes no value; a closing guillemet is no login's
        FormCase{"команда «systemctl", "команда «systemctl --user show» завершилась с кодом 1", {}, {}},
        FormCase{"pip install", "pip install --user requests", {}, {}},
        FormCase{"journalctl --user", "journalctl --user -u app", {}, {}},
        FormCase{"flatpak --user", "flatpak --user install app", {}, {}},
        FormCase{"links2 -lookup", "links2 -lookup sql; links -lookup=sql", {}, {}},
        // one JSON text's items and escaped lines are commands apart
        FormCase{"one JSON text's items", R"(["telnet h7","links2 -lookup sql"])", {}, {}},
        FormCase{"an escaped line", R"({"note":"rsh h7\nlinks -lookup sql"})", {}, {}},
        FormCase{"команда «pg_dump", "команда «pg_dump --username orlov» завершилась", {}, {"orlov"}}));

INSTANTIATE_TEST_SUITE_P(
    Shapes, PasswordForms,
    ::testing::Values(
        FormCase{"a private key's block whole",
                 "key:\n-----BEGIN PRIVATE KEY-----\n" + kKeyBody + "-----END PRIVATE KEY-----\nafter",
                 {"-----BEGIN PRIVATE KEY-----\n" + kKeyBody + "-----END PRIVATE KEY-----"}, {}},
        FormCase{"any key type",
                 "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----",
                 {"-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----"}, {}},
        FormCase{"a JSON string's escaped lines",
                 R"({"private_key": "-----BEGIN RSA PRIVATE KEY-----\nMIIEvQIBADANBg\nkqhkiG9w0\n-----END RSA PRIVATE KEY-----\n", "id": 1})",
                 {R"(-----BEGIN RSA PRIVATE KEY-----\nMIIEvQIBADANBg\nkqhkiG9w0\n-----END RSA PRIVATE KEY-----)"}, {}},
        FormCase{"a block cut short to the text's end", "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEI",
                 {"-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEI"}, {}},
        FormCase{"a public key is none", "-----BEGIN PUBLIC KEY-----\nMIIBIjANBgkq\n-----END PUBLIC KEY-----", {}, {}},
        FormCase{"PuTTY's private lines",
                 "PuTTY-User-Key-File-3: ssh-rsa\nPublic-Lines: 1\nAAAAB3Nza\nPrivate-Lines: 2\nAAABAQCx0a\nQQDyz==\n"
                 "Private-MAC: 9f3c",
                 {"AAABAQCx0a\nQQDyz=="}, {}},
        FormCase{"PuTTY's name in any case after words",
                 "refused refused PRiVaTE-liNES: 2\nzYDKu6AVKYzUWwe5KdNN7e8CLjoDyy9jQoihXNSQcZFrzDM3FKC72CpnM29V/kll\nunLYLgnrhfxbKJQ742XG==\n — 5432 retry",
                 {"zYDKu6AVKYzUWwe5KdNN7e8CLjoDyy9jQoihXNSQcZFrzDM3FKC72CpnM29V/kll\nunLYLgnrhfxbKJQ742XG=="}, {}},
        FormCase{"a four-dash block with its headers",
                 "---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nSubject: root\nComment: \"2048-bit rsa, root@db01 \\\n"
                 "Mon May 20 2024\"\nP2/56wAAAi4AAAA3aWYtbW9kbg==\n---- END SSH2 ENCRYPTED PRIVATE KEY ----\nok",
                 {"---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----\nSubject: root\nComment: \"2048-bit rsa, root@db01 \\\n"
                  "Mon May 20 2024\"\nP2/56wAAAi4AAAA3aWYtbW9kbg==\n---- END SSH2 ENCRYPTED PRIVATE KEY ----"},
                 {}},
        FormCase{"a PGP block, its headers and blank line",
                 "-----BEGIN PGP PRIVATE KEY BLOCK-----\nVersion: GnuPG v2\n\nlQOYBGZLx0EBCAC\n=Xq3T\n"
                 "-----END PGP PRIVATE KEY BLOCK-----",
                 {"-----BEGIN PGP PRIVATE KEY BLOCK-----\nVersion: GnuPG v2\n\nlQOYBGZLx0EBCAC\n=Xq3T\n"
                  "-----END PGP PRIVATE KEY BLOCK-----"},
                 {}},
        FormCase{"a block with no END ends at a line no key holds",
                 "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA\nload failed: bad key\nnext line 2",
                 {"-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA"}, {}},
        FormCase{"a lone marker is the text's own words",
                 "unable to load key: expected -----BEGIN RSA PRIVATE KEY-----\nretrying with agent\n\ndone 42", {}, {}},
        FormCase{"a log's prefix before each line, its time changing",
                 "12:00:01 ssh: -----BEGIN OPENSSH PRIVATE KEY-----\n12:00:02 ssh: b3BlbnNzaC1rZXktdjE\n"
                 "12:00:03 ssh: -----END OPENSSH PRIVATE KEY-----\n12:00:04 ssh: done",
                 {"-----BEGIN OPENSSH PRIVATE KEY-----\n12:00:02 ssh: b3BlbnNzaC1rZXktdjE\n12:00:03 ssh: -----END OPENSSH "
                  "PRIVATE KEY-----"},
                 {}},
        FormCase{"a JSON string's block its END never closed",
                 R"({"key": "-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEI\nAoGBAK", "id": 1})",
                 {R"(-----BEGIN EC PRIVATE KEY-----\nMHcCAQEEI\nAoGBAK)"}, {}},
        FormCase{"public blocks are none",
                 "---- BEGIN SSH2 PUBLIC KEY ----\nAAAAB3NzaC1yc2E\n---- END SSH2 PUBLIC KEY ----\n"
                 "-----BEGIN CERTIFICATE-----\nMIIDdzCCAl+gAwIBAgIE\n-----END CERTIFICATE-----",
                 {}, {}},
        FormCase{"provider tokens by their prefixes",
                 "a ghp_0123456789abcdefghijABCDEFGHIJ012345 b github_pat_11ABCDEFG0123456789_abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijABCDEFGHIJ01 c "
                 "glpat-abcdefghij0123456789 d xoxb-123456789012-1234567890abcdefghij e",
                 {"ghp_0123456789abcdefghijABCDEFGHIJ012345", "github_pat_11ABCDEFG0123456789_abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijABCDEFGHIJ01",
                  "glpat-abcdefghij0123456789", "xoxb-123456789012-1234567890abcdefghij"},
                 {}},
        FormCase{"a prefix inside a word or too short is none", "xghp_0123456789abcdefghijABCDEFGHIJ012345 ghp_short", {}, {}},
        FormCase{"a JWT anywhere", "id=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.dozjgNryP4J3jVmNHl0w5N end",
                 {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.dozjgNryP4J3jVmNHl0w5N"}, {}}));

INSTANTIATE_TEST_SUITE_P(
    ToolsAndNames, PasswordForms,
    ::testing::Values(
        FormCase{"sqlplus with a database", "sqlplus scott/Tiger-12@db01", {"Tiger-12"}, {"scott"}},
        FormCase{"sqlplus alone", "sqlplus -s scott/Tiger-12", {"Tiger-12"}, {"scott"}},
        FormCase{"rman's target", "rman target sys/Tiger-12@db01", {"Tiger-12"}, {"sys"}},
        FormCase{"imp's userid", "imp userid=scott/Tiger-12 file=x.dmp", {"Tiger-12"}, {"scott"}},
        FormCase{"sqlplus as the system", "sqlplus / as sysdba", {}, {}},
        FormCase{"keytool", "keytool -list -keystore a.jks -storepass Tiger-12 -keypass Lion-34",
                 {"Tiger-12", "Lion-34"}, {}},
        FormCase{"keytool's password from elsewhere", "keytool -list -storepass:env STOREPASS", {}, {}},
        FormCase{"htpasswd with a file", "htpasswd -b /etc/nginx/.htpasswd admin Tiger-12", {"Tiger-12"}, {"admin"}},
        FormCase{"htpasswd without one", "htpasswd -nbB ivanov Tiger-12", {"Tiger-12"}, {"ivanov"}},
        FormCase{"a variable", "$pw = 'Tiger-12'; $c = New-Object PSCredential ('admin', $pw)", {"'Tiger-12'"}, {}},
        FormCase{"a compound name", "DB_PASS=Tiger-12 $dbPassword = \"Lion-34\"", {"Tiger-12", "\"Lion-34\""}, {}},
        FormCase{"a bare name is the key rules' own", "pw=Tiger-12 pass: x pw = \"Lion-34\"", {}, {}},
        FormCase{"the last word decides",
                 "token_type=bearer max_tokens=100 password_encryption = scram-sha-256 ByPASS=abc --password-file=/x",
                 {}, {}},
        FormCase{"the Russian label", "пароль пользователя admin: Tiger-12; Пароль=Lion-34", {"Tiger-12", "Lion-34"}, {}},
        FormCase{"a role statement without WITH", "CREATE ROLE r LOGIN PASSWORD 'Tiger-12'; ALTER USER u PASSWORD 'x'",
                 {"'Tiger-12'", "'x'"}, {}},
        FormCase{"a statement cut short", "STATEMENT:  ALTER ROLE qel_road ENCRYPTED PASSWORD 'Tig", {"'Tig"}, {}},
        // A shell word of quoted and bare parts is one value, never its first
        // quotes alone; cmd's net takes a quote glued on as the password's.
        FormCase{"a word of quoted and bare parts", "mysql -u ivanov -p\"Ti g\"er'1 2' -h db", {"\"Ti g\"er'1 2'"}, {"ivanov"}},
        FormCase{"net's quotes and a word glued on", "net user adm \"Ti g\"er /add; net user adm 'Tiger'",
                 {"\"Ti g\"er", "'Tiger'"}, {}}));

struct ContentCase {
  std::string value;
  std::string hidden;  // what a placeholder takes of it
  bool verbatim = false;
};

void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.value; }

class StringContent : public ::testing::TestWithParam<ContentCase> {};

// A string's quotes stay around its placeholder; a value whose quotes may
// be its own characters is hidden whole.
TEST_P(StringContent, IsWhatAPlaceholderTakes) {
  const ContentCase& c = GetParam();
  const std::string text = "x=" + c.value + ",";
  const forms::Value hidden = forms::string_content(text, {2, 2 + c.value.size(), c.verbatim});
  EXPECT_EQ(text.substr(hidden.start, hidden.end - hidden.start), c.hidden);
}

INSTANTIATE_TEST_SUITE_P(
    Values, StringContent,
    ::testing::Values(ContentCase{R"("a b")", "a b"}, ContentCase{"'it''s'", "it''s"}, ContentCase{"b'x y'", "x y"},
                      ContentCase{R"("a\"b")", R"(a\"b)"}, ContentCase{R"("ab\\")", R"(ab\\)"},
                      ContentCase{R"(\"p w\")", "p w"}, ContentCase{R"(\"a\\\\\")", R"(a\\\\)"},
                      ContentCase{R"(\\"p w\\")", "p w"},
                      // The closing quote escaped is the value's own.
                      ContentCase{R"("ab\")", R"("ab\")"}, ContentCase{R"(\"ab\\\")", R"(\"ab\\\")"},
                      ContentCase{R"(\"ab")", R"(\"ab")"},
                      // Never closed, empty, unquoted, taken as written.
                      ContentCase{R"("never)", R"("never)"}, ContentCase{R"("")", R"("")"},
                      ContentCase{R"(\"\")", R"(\"\")"}, ContentCase{"plain", "plain"},
                      ContentCase{"'x'", "'x'", true}, ContentCase{"\"", "\""},
                      ContentCase{"\";\nPGPASSWORD=\"", "\";\nPGPASSWORD=\""},
                      // A literal a logged property's string doubled its quotes around.
                      ContentCase{"''Vq4-Nz''", "Vq4-Nz"}, ContentCase{"'''x'''", "''x''"}));

// Where a value ends: a closing bracket or quote only where the line opened
// it before the value, a mark only before a blank or the closer, an "@"
// always; a literal closes on its line.
INSTANTIATE_TEST_SUITE_P(
    ValueEnds, PasswordForms,
    ::testing::Values(
        FormCase{"closers the line never opened", "mysqldump -pAb3)x9]q}Tm5 then next ok", {"Ab3)x9]q}Tm5"}, {}},
        FormCase{"a bracket the line opened, before a blank", "[mysqldump -pAb3] done", {"Ab3"}, {}},
        FormCase{"a bracket the line opened, before more of the value", "[mysqldump -pAb3]x9) ok] done", {"Ab3]x9)"}, {}},
        FormCase{"the closer of an opener before the key, a letter after it", "retry (token=Ab3)x9Kq) later", {"Ab3)x9Kq"}, {}},
        FormCase{"the closer before another closer", "f(g(token=Ab3)) then", {"Ab3"}, {}},
        FormCase{"the closer before a mark and a blank", "{token: Ab3}x9}, done", {"Ab3}x9"}, {}},
        FormCase{"the closer before a dash", "(token=Ab3)-x9 later) ok", {"Ab3)-x9"}, {}},
        FormCase{"a ';' inside a value", "set token=Ab3;x9Kq then restarted", {"Ab3;x9Kq"}, {}},
        FormCase{"a ';' before a blank", "token=Ab3; pg_dump buh", {"Ab3"}, {}},
        FormCase{"a ';' before a connection string's next key", "token=Ab3;Database=buh", {"Ab3"}, {}},
        FormCase{"a ';' before the closer", "(token=Ab3;) ok", {"Ab3"}, {}},
        FormCase{"a quote the line opened", "\"mysql -pAb'3x9\" failed", {"Ab'3x9"}, {}},
        FormCase{"a sentence's marks", "mysql -pAb3x9. Next, 7z a -pQw.e,r:t; done", {"Ab3x9", "Qw.e,r:t"}, {}},
        FormCase{"a mark before the closer", "(mysql -pAb3x9.) ok", {"Ab3x9"}, {}},
        FormCase{"the Oracle tools' '@'", "sqlplus scott/Ti\")g'@db01 ok", {"Ti\")g'"}, {"scott"}},
        FormCase{"a token's value past brackets and commas", "token=Ab)c,d]e done", {"Ab)c,d]e"}, {}},
        FormCase{"a literal quoted as the technological log doubles it",
                 "Sql='ALTER ROLE app PASSWORD ''Vq4-Nz''',Rows=0", {"''Vq4-Nz''"}, {}},
        FormCase{"a literal closes on its line",
                 "statement: 'ALTER ROLE app PASSWORD 'X1y'' failed\nthen ALTER ROLE etl PASSWORD 'Hz8' ok",
                 {"'X1y'", "'Hz8'"}, {}},
        FormCase{"htpasswd -n takes no file", "htpasswd -nbB ivanov Pw1x done", {"Pw1x"}, {"ivanov"}}));

INSTANTIATE_TEST_SUITE_P(
    Logins, PasswordForms,
    ::testing::Values(
        FormCase{"psql -U", "PGPASSWORD=x psql -h db -U ivanov buh", {}, {"ivanov"}},
        FormCase{"long flags", "mysqldump --user=ivanov --password=x; ibcmd --db-user petrov", {"x"},
                 {"ivanov", "petrov"}},
        FormCase{"connection keys", "User ID=ivanov;Password=x; uid=petrov;pwd=y; Usr=\"sidorov\";",
                 {}, {"ivanov", "petrov", "sidorov"}},
        FormCase{"mysql -u", "mysql -u ivanov -px -h db", {"x"}, {"ivanov"}},
        FormCase{"keys in any spacing, not inside a name", "USER ID = ivanov; login='petrov'; x.user=no; my-user=no",
                 {}, {"ivanov", "petrov"}},
        FormCase{"a mark of another mask is no login", "--user=*** user=[скрыто: секрет]", {}, {}},
        FormCase{"neither a port nor another tool's user", "sudo -u postgres psql -p 5432; docker run -u 1000:1000 x",
                 {}, {"postgres"}}));

}  // namespace
