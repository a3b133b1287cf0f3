#include "qel_fakes/hex_dumps.hpp"

#include <fmt/format.h>

namespace qel_fakes::mcp_server {

namespace {

constexpr std::size_t kLine = 16;

unsigned byte_at(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

char printed(unsigned byte) { return byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.'; }

std::string hexdump_c_line(std::string_view line, std::size_t offset) {
  std::string hex;
  std::string text;
  for (std::size_t k = 0; k < kLine; ++k) {
    hex += k < line.size() ? fmt::format("{:02x} ", byte_at(line, k)) : "   ";
    if (k == 7) hex += ' ';
    if (k < line.size()) text += printed(byte_at(line, k));
  }
  return fmt::format("{:08x}  {} |{}|\n", offset, hex, text);
}

std::string xxd_line(std::string_view line, std::size_t offset) {
  std::string hex;
  std::string text;
  for (std::size_t k = 0; k < kLine; ++k) {
    hex += k < line.size() ? fmt::format("{:02x}", byte_at(line, k)) : "  ";
    if (k % 2 == 1) hex += ' ';
    if (k < line.size()) text += printed(byte_at(line, k));
  }
  return fmt::format("{:08x}: {} {}\n", offset, hex, text);
}

// An odd last byte is a word of its own, its high byte zero.
std::string od_x_line(std::string_view line, std::size_t offset) {
  std::string out = fmt::format("{:07o}", offset);
  for (std::size_t k = 0; k < line.size(); k += 2) {
    const unsigned high = k + 1 < line.size() ? byte_at(line, k + 1) : 0;
    out += fmt::format(" {:04x}", high << 8 | byte_at(line, k));
  }
  return out + "\n";
}

}  // namespace

std::string hex_dump(std::string_view bytes, DumpLayout layout) {
  std::string out;
  for (std::size_t offset = 0; offset < bytes.size(); offset += kLine) {
    const std::string_view line = bytes.substr(offset, kLine);
    switch (layout) {
      case DumpLayout::HexdumpC: out += hexdump_c_line(line, offset); break;
      case DumpLayout::Xxd: out += xxd_line(line, offset); break;
      case DumpLayout::OdX: out += od_x_line(line, offset); break;
    }
  }
  if (layout == DumpLayout::HexdumpC) out += fmt::format("{:08x}\n", bytes.size());
  if (layout == DumpLayout::OdX) out += fmt::format("{:07o}\n", bytes.size());
  return out;
}

}  // namespace qel_fakes::mcp_server
