// A failed file-system operation with the text it is reported by.
#pragma once

#include <string>
#include <system_error>

namespace qel_techlog_server::format::stream {

struct IoError {
  std::error_code code;
  std::string text;  // the operating system's text unless the caller chose one

  static IoError from(std::error_code code) { return IoError{code, code.message()}; }
};

}  // namespace qel_techlog_server::format::stream
