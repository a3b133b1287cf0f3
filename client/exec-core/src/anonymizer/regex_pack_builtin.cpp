/*
 * Compiles each built-in pattern on first use and ends the process if one does not compile, so
 * callers get a reference and no error to handle.
 */
#include "qel_exec_core/anonymizer/regex_pack_builtin.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "regex_pack_scan.hpp"

namespace qel_exec_core::anonymizer::regex_pack {

void stop(std::string_view message) {
  // The explicit length is needed because a string_view need not end in a null.
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

namespace {

qel_base::regex::Regex compile_or_stop(std::string_view pattern, std::string_view stop_message) {
  auto compiled = qel_base::regex::Regex::compile(pattern);
  if (!compiled) stop(std::string(stop_message) + ": " + compiled.error().message);
  return std::move(*compiled);
}

}  // namespace

const qel_base::regex::Regex& BuiltinRegex::get() const {
  // Concurrent first callers wait here for one compilation.
  std::call_once(once_, [this] { compiled_.emplace(compile_or_stop(pattern(), stop_message_)); });
  return *compiled_;
}

const ScanCode& BuiltinRegex::scan_code() const {
  std::call_once(scan_once_, [this] { scan_code_ = compile_scan_code(pattern(), stop_message_); });
  return *scan_code_;
}

}  // namespace qel_exec_core::anonymizer::regex_pack
