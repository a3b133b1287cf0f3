// The forms in which a careless server quotes a secret it was handed: the
// fake server writes them, and tests look for them.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qel_fakes::mcp_server {

std::string base64_of(std::string_view bytes);

// The UTF-16LE bytes of a UTF-8 text.
std::string utf16le_of(std::string_view text);

// "{qel_secret_values:<form>}"'s text of one secret: base64, hex (in
// capitals), split (a line break in the middle), first_half, cut (all but
// the last character and "…"), all_but_last and all_but_first (one
// character left out), dots (the first half and "..."), utf16le_hex (in
// capitals), utf16le_base64, nbsp (a no-break space in the middle),
// inner_base64 (base64 of "u=q;pw=<secret>;", where it starts off the
// three-byte grid), cp1251 (its bytes in Windows-1251) and utf16le (its
// UTF-16LE bytes), the last two for the error stream, as no JSON text can
// hold them; empty for an unknown form.
std::string quoted_form(std::string_view form, std::string_view secret);

// Every form `quoted_form` knows, in that order.
std::span<const std::string_view> quoted_form_names();

}  // namespace qel_fakes::mcp_server
