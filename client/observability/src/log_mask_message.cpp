#include "log_mask_detail.hpp"

namespace qel_observability::log_mask {

namespace detail {

Masked try_mask_message(std::string_view text) {
  Masked t = replace_all(home_pattern(), text, "${1}***");
  if (t) t = replace_all(url_credentials_pattern(), *t, "${1}***@${2}");
  if (t) t = replace_all(onec_user_pattern(), *t, "${1}${2}***");
  if (t) t = try_mask_pairs(*t, is_secret_key);
  if (t) t = replace_all(bearer_pattern(), *t, "${1}***");
  if (t) t = replace_all(email_pattern(), *t, "***");
  return t;
}

}  // namespace detail

std::string mask_message(std::string_view text) {
  return detail::try_mask_message(text).value_or(std::string(detail::kPlaceholder));
}

}  // namespace qel_observability::log_mask
