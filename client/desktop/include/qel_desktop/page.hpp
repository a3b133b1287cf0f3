// The page the window shows: the page's build output packed into the
// program, or the program's own stand-in page when the build has none.
#pragma once

#include <span>

#include "qel_web_view/page_files.hpp"

namespace qel_desktop {

std::span<const qel_web_view::PageFile> builtin_page_files();

}  // namespace qel_desktop
