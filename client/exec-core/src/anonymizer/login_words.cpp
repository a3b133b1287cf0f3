#include "qel_exec_core/anonymizer/login_words.hpp"

#include "qel_observability/ordinary_words.hpp"

namespace qel_exec_core::anonymizer {

bool hides_in_login_places_only(std::string_view real_value, MaskCategory category, FindingSource source) {
  const bool login = category == MaskCategory::User || category == MaskCategory::OsUser;
  return login && source == FindingSource::Freetext && qel_observability::ordinary_words::is_ordinary(real_value);
}

bool hides_in_login_places_only(std::string_view real_value, std::string_view category, std::string_view source) {
  // The store names a structured field's finding "structural", a free
  // text's "regex" (and earlier builds' otherwise).
  if (source == "structural") return false;
  const bool login = category == short_name(MaskCategory::User) || category == short_name(MaskCategory::OsUser);
  return login && qel_observability::ordinary_words::is_ordinary(real_value);
}

}  // namespace qel_exec_core::anonymizer
