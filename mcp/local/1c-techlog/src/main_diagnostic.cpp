#include "main_diagnostic.hpp"

#include <cstdio>
#include <string>

namespace qel_techlog_server::main {

void diagnostic(std::string_view text) {
  std::string line = "qel-mcp-1c-techlog: ";
  line.append(text);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace qel_techlog_server::main
