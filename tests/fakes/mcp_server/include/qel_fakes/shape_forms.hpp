// Lines that name a secret by its shape (the providers' tokens and keys),
// by a tool's password place that is no key's (MongoDB's -p, a prompt
// echoed with its answer), in a Set-Cookie header and inside brackets, and
// shapes' prefixes alone in prose, which stay, as
// tests write them on every road and look for what must stay.
#pragma once

#include <string>
#include <vector>

namespace qel_fakes::mcp_server {

struct ShapeLine {
  std::string line;
  std::vector<std::string> kept;  // what must come back as written
  std::string hidden;             // what must be readable nowhere; none on a line of prose
};

// The lines for `secret` (letters and digits): a token's body holds as much
// of it as its shape takes, the rest filled to the shape's length.
std::vector<ShapeLine> shape_lines(const std::string& secret);

}  // namespace qel_fakes::mcp_server
