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
  XxdPlain,  // xxd -p: "4c4f4749…", 30 bytes a line
  OdTx1z,    // od -A x -t x1z: "000000 4c 4f 47 …  >LOGIN…<"
  OdAnTx1,   // od -An -tx1: " 4c 4f 47 …"
  Base64,    // base64: 76 characters a line
};

// Lines of 16 bytes (30 for xxd -p, 57 for base64), each ending in a line
// feed, then the end offset where the program writes one.
std::string hex_dump(std::string_view bytes, DumpLayout layout);

// The name of the dump files of the layout's tool ("hexdump-C", …), as
// `longest_shown_run` takes it.
std::string_view tool_name(DumpLayout layout);

}  // namespace qel_fakes::mcp_server
