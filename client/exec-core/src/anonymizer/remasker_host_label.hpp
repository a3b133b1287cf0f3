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

// Whether the text at [from, to) stands where only a host name does: whole,
// and with a port (":1541") or a path ("/", "\") after it, a UNC path's
// "\\", a URL's "//" or a login's "@" before it, as the value of a host
// key ("Srvr=\"", "host=", "Server=tcp:", "Data Source=", "Компьютер: ",
// "\"server\": \""), or as the whole text (a field that holds a host).
bool stands_in_host_place(std::string_view text, std::size_t from, std::size_t to);

}  // namespace qel_exec_core::anonymizer::remasker
