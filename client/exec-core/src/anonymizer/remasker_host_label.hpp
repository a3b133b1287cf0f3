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

// Whether the text at [from, to) stands where tools and files write a host:
// whole, and with a port (":1541", ",1433"), scp's ":/path" or rsync's
// "::module" after it; a URL's "://", a UNC path's "\\" or a login's "@"
// before it; as the value of a host key or option ("Srvr=\"", "host=",
// "Server=tcp:", "Data Source=", "Компьютер: ", "\"server\": \"", "<host>",
// "--host ", "-h ", "/S ", "/v:"); as the first argument of ssh, ping,
// nslookup and the like; or as the whole text of a host field. Never as a
// folder of a path nor in a URL's path: "/var/backup/daily" and
// "backup/restore" are no host.
bool stands_in_host_place(std::string_view text, std::size_t from, std::size_t to, Remasker::Place place);

}  // namespace qel_exec_core::anonymizer::remasker
