// A known host's first label: the short name servers and logs write a host
// in ("srv-1c" of "srv-1c.corp.local"), which is that host.
#pragma once

#include <optional>
#include <string_view>

#include "qel_exec_core/anonymizer/remasker.hpp"

namespace qel_exec_core::anonymizer::remasker {

// The first label of a host's full name (`is_host_name_pair`, a name of two
// labels or more, letters, digits and '-', a trailing dot allowed); none
// for a name of one label, an address or any other value.
std::optional<std::string_view> first_label(const RemaskPair& pair);

// Where a first label counts: one holding a digit or a '-' ("srv-1c") is no
// everyday word, and counts wherever it stands as a host name
// (`Border::HostName`); one of letters alone ("sql", "backup") only where
// a host name stands (`Border::HostPlace`).
Remasker::Border label_border(std::string_view label);

// A YAML line, its indent left out, that opens a list or map under a
// host-named key: "hosts:", "servers:".
bool host_list_heading(std::string_view line);

// Whether the text at [from, to) stands where tools and files write a host:
// whole, and with a port (":1541", ",1433", "[sql]:5432"), scp's ":/path" or
// rsync's "::module" after it; a URL's "://", a UNC path's "\\" or a login's
// "@" before it; as the value of a host key ("Srvr=\"", "host=",
// "Server=tcp:", "Data Source=", "Компьютер: ", "\"server\": \"", "<host>"),
// an item of a list under a host-named key ("hosts: [a, sql]", a YAML "- sql"
// under "servers:"), the value of its program's host option or the host
// argument of a network tool (`host_programs.hpp`: "psql -h sql", "ssh sql",
// not "du -h sql"), an item of such a value's list ("psql -h a,sql",
// "ProxyJump=a,sql"), the 1C command line's "/S sql\buh"; in a file that
// lists hosts (`host_files.hpp`) or as a key under a YAML "hosts:"; or as the
// whole text of a host field. Never as a folder of a path nor in a URL's path:
// "/var/backup/daily" and "backup/restore" are no host.
bool stands_in_host_place(std::string_view text, std::size_t from, std::size_t to, Remasker::Place place);

}  // namespace qel_exec_core::anonymizer::remasker
