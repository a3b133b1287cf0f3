// The forms in which tools, scripts and files name a password or a token
// by a flag, a header or a key that the general key rules do not reach, or
// by its own shape (a private key, a provider's token, a JWT): one
// table for every masker, so that the answer to the service, the error
// texts, the error stream and the daily file hide the same values.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qel_observability::password_forms {

// The value a form names, [start, end): the key, flag or header stays.
struct Value {
  std::size_t start = 0;
  std::size_t end = 0;
  // A word taken as written (cmd's `net`, a .netrc line): its quotes, if
  // any, are characters of the secret, never a string's.
  bool verbatim = false;
};

// The values the table's forms name in `text`, in order and apart; a
// Set-Cookie header's are its cookies' values, its attributes kept. A value
// that meets one of the program's placeholders is hidden already and is not
// listed. None when the search gave up: the caller hides the text.
std::optional<std::vector<Value>> find_values(std::string_view text);

// The part of a value that a placeholder takes: a quoted string's content
// ("…", '…', a byte string's b"…", or quotes escaped as JSON inside a
// string writes them, \"…\"), its quotes kept, so that a JSON text masked
// stays JSON and masking it again changes nothing; the whole value where it
// is no closed string: a quote never closed, or one an escape makes part of
// the value, may be the secret's own.
Value string_content(std::string_view text, Value value);

// Whether `backslashes` before a quote close a string opened after
// `escapes` of them (\" in a string, \\\" in one escaped again): the
// opening run and whole escaped backslashes of the content; past the
// escapes a size can double, only the opening run itself.
bool closes_escaped(std::size_t backslashes, std::size_t escapes);

// Where a bare value read from `start` up to a stopping character at `end`
// ends, one rule for every masker: a closing bracket or a quote ends it only
// where the line opened it before the value and nothing between closed it
// ("(password=X)" keeps its ")"), any other is the value's own, and so is a
// mark with more of the word after it; where the form's own end is an "@"
// or a connection string's ";", no bracket ends it; a ".", ",", ";" or ":"
// at its end before a blank, the line's end or that closer stays as
// written. A quoted string's brackets are its own.
std::size_t value_end(std::string_view text, std::size_t start, std::size_t end);

// Whether a key names a secret's value, whole, by the table's key names:
// as a log field's name (`field`), in any ASCII letter case ("token",
// "ApiKey", "Authorization", "password"); as a pair's key written small,
// those and the names a field keeps for other uses ("pwd", "пароль",
// "access_token", "client_secret"…).
bool names_a_secret(std::string_view key, bool field);

// How a key's unquoted value ends: at its word's end, or, for a property
// of the technological or the event log (Usr=), at its comma, and for a
// connection string's key (User ID=, UID=) at its ";", so that a name of
// several words is read whole; never past a blank before another key
// ("user=x database=y") or a quote. `key` as written, any case.
enum class Ends { Word, Property, Connection };
Ends ends_of_key(std::string_view key);
// Where the value that opens at `start` and whose word ends at `word_end` ends.
std::size_t value_end(std::string_view text, std::size_t start, std::size_t word_end, Ends ends);

// A row of the table that the answer's key search reads (the result
// masker's, which hides a key's value by its named groups: a 1C command
// line's /P, a key and its value, a password element, a URL's password, a
// bearer token alone, IDENTIFIED BY) beside the rows `find_values` reads:
// its form, and the words each of its matches holds, anywhere, in any
// letter case (unused places empty), which that search's quick test finds
// it by.
struct KeyRow {
  std::array<std::string_view, 5> words;
  std::string_view form;
};

// Those rows, in the order the search tries them.
std::span<const KeyRow> key_rows();

// The logins that stand beside a password in the places the forms name
// them (`psql -U x`, `--user=x`, `User ID=x;`, `sqlplus x/…`), as
// `find_values` gives the values: a login is a user's name, which the
// maskers give a user's pseudonym rather than hide.
std::optional<std::vector<Value>> find_logins(std::string_view text);

}  // namespace qel_observability::password_forms
