#include "qel_fakes/hex_dumps.hpp"

#include <fmt/format.h>

#include "qel_fakes/quoted_forms.hpp"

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

std::string od_tx1z_line(std::string_view line, std::size_t offset) {
  std::string hex;
  std::string text;
  for (std::size_t k = 0; k < kLine; ++k) {
    hex += k < line.size() ? fmt::format(" {:02x}", byte_at(line, k)) : "   ";
    if (k < line.size()) text += printed(byte_at(line, k));
  }
  return fmt::format("{:06x}{}  >{}<\n", offset, hex, text);
}

std::string od_an_tx1_line(std::string_view line) {
  std::string out;
  for (std::size_t k = 0; k < line.size(); ++k) out += fmt::format(" {:02x}", byte_at(line, k));
  return out + "\n";
}

std::string plain_line(std::string_view line) {
  std::string out;
  for (std::size_t k = 0; k < line.size(); ++k) out += fmt::format("{:02x}", byte_at(line, k));
  return out + "\n";
}

std::size_t line_bytes(DumpLayout layout) {
  if (layout == DumpLayout::XxdPlain) return 30;
  if (layout == DumpLayout::Base64) return 57;
  return kLine;
}

std::string dump_line(DumpLayout layout, std::string_view line, std::size_t offset) {
  switch (layout) {
    case DumpLayout::HexdumpC: return hexdump_c_line(line, offset);
    case DumpLayout::Xxd: return xxd_line(line, offset);
    case DumpLayout::OdX: return od_x_line(line, offset);
    case DumpLayout::XxdPlain: return plain_line(line);
    case DumpLayout::OdTx1z: return od_tx1z_line(line, offset);
    case DumpLayout::OdAnTx1: return od_an_tx1_line(line);
    case DumpLayout::Base64: return base64_of(line) + "\n";
  }
  return {};
}

}  // namespace

std::string hex_dump(std::string_view bytes, DumpLayout layout) {
  std::string out;
  for (std::size_t offset = 0; offset < bytes.size(); offset += line_bytes(layout)) {
    out += dump_line(layout, bytes.substr(offset, line_bytes(layout)), offset);
  }
  if (layout == DumpLayout::HexdumpC) out += fmt::format("{:08x}\n", bytes.size());
  if (layout == DumpLayout::OdX) out += fmt::format("{:07o}\n", bytes.size());
  if (layout == DumpLayout::OdTx1z) out += fmt::format("{:06x}\n", bytes.size());
  return out;
}

std::string_view tool_name(DumpLayout layout) {
  switch (layout) {
    case DumpLayout::HexdumpC: return "hexdump-C";
    case DumpLayout::Xxd: return "xxd";
    case DumpLayout::OdX: return "od-x";
    case DumpLayout::XxdPlain: return "xxd-p";
    case DumpLayout::OdTx1z: return "od-Ax-tx1z";
    case DumpLayout::OdAnTx1: return "od-An-tx1";
    case DumpLayout::Base64: return "base64";
  }
  return {};
}

}  // namespace qel_fakes::mcp_server
