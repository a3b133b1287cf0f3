// Downloads for the updater: HTTPS only, no redirects, a time limit and a
// size cap, the operating system's trust roots.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

namespace qel_desktop {

std::expected<std::string, std::string> fetch_https(const std::string& url, std::size_t max_bytes,
                                                   std::chrono::seconds limit);

}  // namespace qel_desktop
