// Machine-scope data protection as the store sees it, with failure texts
// that name the platform's facility and call.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <variant>

#include "qel_platform/data_protection.hpp"

namespace qel_keyring::detail {

struct DpapiError {
  struct Api {
    std::string call;  // the platform's name of the call (`data_protection::naming`)
    std::string detail;
  };
  struct TooLarge {
    std::uint64_t len = 0;
  };
  std::variant<Api, TooLarge> value;
};

// "linux machine key store: unprotect failed: …" and the like.
std::string dpapi_display(const DpapiError& error);

std::expected<qel_platform::data_protection::Bytes, DpapiError> dpapi_protect(std::span<const std::uint8_t> data,
                                                                              const std::filesystem::path& key_dir);
std::expected<qel_platform::data_protection::Bytes, DpapiError> dpapi_unprotect(std::span<const std::uint8_t> blob,
                                                                                const std::filesystem::path& key_dir);

}  // namespace qel_keyring::detail
