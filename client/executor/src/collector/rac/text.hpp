#pragma once

#include <string>
#include <string_view>

namespace qel_executor::collector::rac {

// UTF-8 with every ill-formed sequence as U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace qel_executor::collector::rac
