#pragma once

#include <string>
#include <string_view>

namespace qel_executor::collector::rac {

// UTF-8 with every ill-formed sequence as U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The text in code page 866; "?" for a character the code page lacks.
std::string to_cp866(std::string_view text);

}  // namespace qel_executor::collector::rac
