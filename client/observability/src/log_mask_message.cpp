#include "log_mask_detail.hpp"
#include "qel_observability/password_forms.hpp"

namespace qel_observability::log_mask {

namespace detail {

namespace {

// The values the password forms name, each written "***", a string's in
// its quotes as the pairs write it.
Masked hide_password_forms(std::string_view text) {
  const auto values = password_forms::find_values(text);
  if (!values) return std::nullopt;
  std::string out;
  std::size_t copied = 0;
  for (const password_forms::Value& value : *values) {
    const password_forms::Value hidden = password_forms::string_content(text, value);
    out.append(text, copied, hidden.start - copied);
    out += kPlaceholder;
    copied = hidden.end;
  }
  out.append(text, copied);
  return out;
}

}  // namespace

Masked try_mask_message(std::string_view text) {
  Masked t = replace_all(home_pattern(), text, "${1}***");
  // A login is named where the program can name it, else hidden.
  if (const auto names = login_names()) {
    if (t) t = name_url_logins(*t, *names);
    if (t) t = name_onec_users(*t, *names);
    if (t) t = name_form_logins(*t, *names);
  } else {
    if (t) t = replace_all(url_credentials_pattern(), *t, "${1}***@${2}");
    if (t) t = replace_all(onec_user_pattern(), *t, "${1}${2}***");
  }
  if (t) t = hide_password_forms(*t);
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
