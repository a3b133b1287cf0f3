// The forms in which a careless server quotes a secret it was handed: the
// fake server writes them, and tests look for them.
#pragma once

#include <string>
#include <string_view>

namespace qel_fakes::mcp_server {

std::string base64_of(std::string_view bytes);

// "{qel_secret_values:<form>}"'s text of one secret: base64, hex (in
// capitals), split (a line break in the middle), first_half, cut (all but
// the last character and "…"), cp1251 (its bytes in Windows-1251: for the
// error stream, as no JSON text can hold them); empty for an unknown form.
std::string quoted_form(std::string_view form, std::string_view secret);

}  // namespace qel_fakes::mcp_server
