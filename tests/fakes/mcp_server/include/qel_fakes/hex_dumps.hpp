// Bytes as the usual dump programs print them, for tests of what a masked
// dump still shows.
#pragma once

#include <string>
#include <string_view>

namespace qel_fakes::mcp_server {

enum class DumpLayout {
  HexdumpC,  // hexdump -C: "00000000  4c 4f 47 49 4e 00 61 64  6d 69 …  |LOGIN.ad…|"
  Xxd,       // xxd: "00000000: 4c4f 4749 4e00 …  LOGIN…"
  OdX,       // od -x, plain hexdump: "0000000 4f4c 4947 004e …", little-endian 16-bit words
};

// Lines of 16 bytes, each ending in a line feed, then the end offset where
// the program writes one.
std::string hex_dump(std::string_view bytes, DumpLayout layout);

}  // namespace qel_fakes::mcp_server
