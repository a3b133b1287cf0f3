#include "dpapi.hpp"

#include <fmt/format.h>

namespace qel_keyring::detail {
namespace dp = qel_platform::data_protection;
namespace {

DpapiError from_platform(const dp::Error& error, std::string_view call, std::size_t len) {
  if (error.kind == dp::ErrorKind::TooLarge) return DpapiError{DpapiError::TooLarge{len}};
  return DpapiError{DpapiError::Api{std::string(call), error.message}};
}

}  // namespace

std::string dpapi_display(const DpapiError& error) {
  if (const auto* api = std::get_if<DpapiError::Api>(&error.value)) {
    return fmt::format("{}: {} failed: {}", dp::naming().facility, api->call, api->detail);
  }
  return fmt::format("payload is too large for {}: {} bytes", dp::naming().facility,
                     std::get<DpapiError::TooLarge>(error.value).len);
}

std::expected<dp::Bytes, DpapiError> dpapi_protect(std::span<const std::uint8_t> data,
                                                   const std::filesystem::path& key_dir) {
  auto blob = dp::protect(data, key_dir);
  if (!blob) return std::unexpected(from_platform(blob.error(), dp::naming().protect, data.size()));
  return std::move(*blob);
}

std::expected<dp::Bytes, DpapiError> dpapi_unprotect(std::span<const std::uint8_t> blob,
                                                     const std::filesystem::path& key_dir) {
  auto plain = dp::unprotect(blob, key_dir);
  if (!plain) return std::unexpected(from_platform(plain.error(), dp::naming().unprotect, blob.size()));
  return std::move(*plain);
}

}  // namespace qel_keyring::detail
