#include "local_mcp_launcher/path_text.hpp"

#include "qel_base/unicode.hpp"

namespace qel_exec_launcher::local_mcp_launcher {

std::string path_text(const std::filesystem::path& path) {
  const std::string& native = path.native();
  std::string out;
  out.reserve(native.size());
  for (std::size_t offset = 0; offset < native.size();) {
    const auto decoded = qel_base::unicode::decode_at(native, offset);
    if (decoded.valid) {
      out.append(native, offset, decoded.length);
    } else {
      qel_base::unicode::append_utf8(out, qel_base::unicode::kReplacement);
    }
    offset += decoded.length;
  }
  return out;
}

}  // namespace qel_exec_launcher::local_mcp_launcher
