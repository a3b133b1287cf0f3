// Every file below a folder with its bytes, a folder by a mark alone, for
// tests that a program left a place byte for byte as it was.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

namespace qel_platform::testing {

// Keyed by the path relative to `folder`; only names starting with `prefix`
// at the top and everything below them.
inline std::map<std::string, std::string> folder_bytes(const std::filesystem::path& folder, std::string_view prefix = "") {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = std::filesystem::relative(entry.path(), folder).string();
    if (!name.starts_with(prefix)) continue;
    if (entry.is_directory()) {
      files[name] = "<folder>";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    files[name] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

}  // namespace qel_platform::testing
