// Text placed into an XML document that this system writes.
#pragma once

#include <string>
#include <string_view>

namespace qel_base::xml_text {

// The five characters XML reserves, as their named references; everything
// else, line ends included, is kept as it is.
std::string escape(std::string_view text);

}  // namespace qel_base::xml_text
