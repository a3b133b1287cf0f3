// Raw writes to the standard streams: unbuffered, so nothing is lost when a
// script ends the process right after.
#pragma once

#include <string>
#include <string_view>

namespace qel_fake_mcp {

void write_bytes(int fd, std::string_view bytes);
void write_line(int fd, std::string_view text);
// "ff fe 0a" or "fffe0a": the bytes; anything that is not a hex digit is skipped.
std::string from_hex(std::string_view hex);

}  // namespace qel_fake_mcp
