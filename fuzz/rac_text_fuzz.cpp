// rac's output as the collector reads it: records of "key : value" lines,
// the error text of a failed run in UTF-8 or code page 866, and the scrub
// of secrets from it. Never a crash, every text that comes out is UTF-8, and
// no secret of four characters or more is left in the scrubbed error text. The secrets are the values
// of the records, as the collector's passwords are values it knows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "collector/rac/text.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"
#include "qel_executor/collector/rac/rac.hpp"

namespace rac = qel_executor::collector::rac;

namespace {

void expect_utf8(std::string_view text) {
  if (!qel_base::unicode::is_valid_utf8(text)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> secrets;
  for (const auto& record : rac::parse_records(bytes)) {
    for (const auto& [key, value] : record) {
      expect_utf8(key);
      expect_utf8(value);
      if (!value.empty()) secrets.push_back(value);
    }
    (void)rac::first_value(record, "cluster");
  }
  expect_utf8(rac::decode_output(bytes));
  const std::string scrubbed = rac::scrub_error_output(bytes, secrets);
  expect_utf8(scrubbed);
  for (const auto& secret : secrets) {
    // A secret with a '*' may be a part of the mask itself; one below the
    // floor is hidden only where a password argument names it.
    if (qel_base::unicode::count_scalars(secret) < qel_exec_core::anonymizer::remasker::kSecretFloor) continue;
    if (secret.find('*') == std::string::npos && scrubbed.find(secret) != std::string::npos) __builtin_trap();
  }
  expect_utf8(rac::utf8_lossy(bytes));
  (void)qel_base::unicode::to_code_page(rac::utf8_lossy(bytes), qel_base::unicode::CodePage::Cp866);
  return 0;
}
