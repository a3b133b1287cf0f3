// Rewrites known real values into their pseudonyms wherever they still occur:
// in any letter case, in either path spelling and in escaped forms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qel_exec_core/anonymizer/aho_corasick.hpp"
#include "qel_exec_core/anonymizer/error.hpp"

namespace qel_exec_core::anonymizer {

// One known value: the text to find and what replaces it.
struct RemaskPair {
  std::string pseudonym;
  std::string real_value;
  // A secret's login, when it was handed with one: "login:secret" is hidden
  // base64-encoded too, as a Basic header carries it.
  std::string login;
  // The bridge restored it into the call: its pseudonym stands wherever the
  // value does, a taxpayer number's too (the service named it).
  bool restored = false;
  // A login read from free text that can be an ordinary word: replaced only
  // where a login place reads it (`hides_in_login_places_only`), unless restored.
  bool login_places_only = false;
  friend bool operator==(const RemaskPair&, const RemaskPair&) = default;
};

// A pair whose pseudonym is the secret label is a secret: hidden in more
// forms, and from 4 characters on (a shorter one only where a password
// pattern names it).
bool is_secret_pair(const RemaskPair& pair);

namespace remasker {
class DumpPieces;
}

// What `replace` yields for every text when the automaton could not be built.
inline constexpr std::string_view kHideText = "[скрыто: не удалось замаскировать]";

// Immutable once built; shared between threads without a lock.
class Remasker {
 public:
  // What must stand beside a match for it to count.
  enum class Border : std::uint8_t {
    None,
    Word,  // no letter or digit
    // Nothing that would continue the value into another: beside a letter
    // or digit at its edge, no letter or digit, nor "-" or "." and then one
    // ("10.0.0.12" is no "10.0.0.1", "srv-1c-12" no "srv-1c").
    Whole,
    // A known host name: whole, or followed by "." and a domain label, as
    // its full name is ("srv-1c.corp.local" is srv-1c).
    HostName,
    // A taxpayer number the mapping holds: whole, and only where the INN
    // rule would take it (no unit or time's name beside it, or a document
    // keyword before it), so that the program's byte counts stay whole.
    TaxpayerNumber,
    // A known host's first label of letters alone ("sql" of
    // "sql.corp.local"): whole, and only where a host name stands (see
    // `stands_in_host_place`), so that "Sql=SELECT" stays a word.
    HostPlace,
    // A login that can be an ordinary word: whole, and only inside a login
    // place of the text (`-U mark`, `Usr=mark`), so that prose stays.
    LoginPlace,
    // No letter or digit, and a cut mark ("…", "...") on the side the
    // secret was cut at: before the match, after it, or either.
    MarkBefore,
    MarkAfter,
    MarkEither,
  };
  // A pattern that is the first (`Prefix`) or last (`Suffix`) half of a
  // secret: its match grows along the secret as far as the text follows it,
  // and counts where the cut ends (starts) the text or meets "…", "..." or a
  // line break.
  enum class Cut : std::uint8_t { None, Prefix, Suffix };
  // What a text is: any text, the value of a host field, whose whole
  // value is a host however it reads ("sql" alone is the host there), or a
  // login read from its place, which `Border::LoginPlace` takes whole.
  enum class Place : std::uint8_t { Text, HostField, LoginField };

  struct Pattern {
    std::optional<std::string> replacement;  // none for a protected text
    Border border = Border::None;
    // A secret as it reads, lowered, when it is also looked for with white
    // space removed; empty for every other pattern.
    std::string spread;
    Cut cut = Cut::None;
    std::string cut_of;  // the whole secret, lowered, for a cut
    // A secret's bytes in plain hex, also looked for in the hex runs of a
    // text spelled with prefixes and separators (`hex_runs`).
    bool hex = false;
    // A secret's base64 inside a longer base64 text, also looked for in the
    // lines of wrapped base64 joined (`base64_dumps`).
    bool base64 = false;
  };

  // One kept match in the input text's byte offsets.
  struct Replacement {
    std::size_t start = 0;
    std::size_t end = 0;
    const std::string* replacement = nullptr;  // into the pattern table; null for a protected text
    bool taxpayer_number = false;              // of a pattern judged by `Border::TaxpayerNumber`
  };

  // The known hosts' first labels, lowered, each with the index of its
  // pattern among `patterns` (after every pattern the automaton holds).
  using HostLabels = std::unordered_map<std::string, std::uint32_t>;

  Remasker(std::vector<Pattern> patterns, std::optional<AhoCorasick> automaton, HostLabels labels = {},
           std::shared_ptr<const remasker::DumpPieces> dump_pieces = nullptr);

  bool is_failed() const { return !automaton_.has_value(); }
  const std::vector<Pattern>& patterns() const { return patterns_; }

  // The matches that win, left to right without overlap: at each point the
  // longest, of equal ones the earliest pattern. Matches are looked for in
  // the text and in its decoded readings (`decoded_readings`), secrets also
  // in each of those with white space removed, each mapped back to the span
  // of the text it stands for. A known host's first label of letters alone
  // is judged where it stands (`Border::HostPlace`), and in `Place::HostField`
  // also as the whole text. In a dump's lines a secret's bytes are also
  // hidden in pieces: four or more at a line's end that begin it or at a
  // line's start that end it, and eight or more anywhere, so that a line
  // masked without the rest of its dump shows no more than three. Empty in
  // the failed state.
  std::vector<Replacement> select(std::string_view text, Place place = Place::Text) const;

 private:
  // Where a secret may stand in `text` spread over blanks: around each run
  // long enough, with a blank inside, in which each byte follows the one
  // before (blanks skipped) as in some spread pattern, as far as such a
  // pattern reaches; merged, in order. Most texts hold none, and so need no
  // reading without white space; the others need it of these windows only.
  std::vector<std::pair<std::size_t, std::size_t>> spread_windows(std::string_view text) const;

  std::vector<Pattern> patterns_;
  std::optional<AhoCorasick> automaton_;
  // Looked up by the text's words rather than searched by the automaton: a
  // mapping of host names would otherwise have each name's label as a
  // pattern of its own beside it, twice the patterns to build and match.
  HostLabels labels_;
  // What a word must be to be looked up: most words are no label.
  struct LabelShape {
    std::size_t shortest = 0;
    std::size_t longest = 0;
    std::array<bool, 256> first{};  // their lowered first bytes
    std::array<bool, 256> last{};   // and last bytes
    // The bytes that open a label, in either letter case, where they are
    // few enough to be searched for one by one; empty where they are not.
    std::string openers;
  } label_shape_;
  // Bit `before * 256 + byte`: the byte pairs of the lowered spread patterns,
  // looked up where the lowered forms of two characters of a text meet.
  std::vector<std::uint64_t> spread_pairs_;
  // The byte triples of the lowered spread patterns, sorted: a blank whose
  // pair of bytes across it some pattern holds (as two digits across a
  // date's blank do) is passed over when neither triple across it is one.
  std::vector<std::uint32_t> spread_triples_;
  // Whether a spread pattern holds a non-ASCII character: only then are a
  // text's non-ASCII characters lowered for the lookup.
  bool spread_above_ascii_ = false;
  std::size_t spread_minimum_ = 0;  // their shortest length in bytes; 0: none
  std::size_t spread_maximum_ = 0;  // and their longest
  bool has_hex_ = false;  // whether a pattern is a hex form
  bool has_base64_ = false;  // and whether one is inner base64
  // The secrets' byte forms, for the pieces of them a dump's line shows
  // alone; null when no secret has any.
  std::shared_ptr<const remasker::DumpPieces> dump_pieces_;
};

namespace remasker {

// Kind of a search-list entry.
inline constexpr std::uint8_t kWholeValue = 0;
inline constexpr std::uint8_t kLinePiece = 1;
// A secret's bytes encoded (base64, hex), and the part of its base64 that
// stands for it inside a longer encoded text.
inline constexpr std::uint8_t kEncoded = 2;
inline constexpr std::uint8_t kInnerEncoded = 3;
// A secret's UTF-16 bytes as they stand in a line read as 8-bit text, at
// any byte offset (`utf16_unread`); replaced by its pseudonym's bytes in the
// same order and cut the same way, so that a line in UTF-16 still reads as
// UTF-16 once masked.
inline constexpr std::uint8_t kUtf16Little = 4;
inline constexpr std::uint8_t kUtf16Big = 5;
// A secret's bytes in plain hex, lowered: found however a dump spells the
// bytes (`hex_runs`).
inline constexpr std::uint8_t kHex = 6;

struct RemaskEntry {
  std::string text;
  std::uint8_t kind = kWholeValue;
  friend bool operator==(const RemaskEntry&, const RemaskEntry&) = default;
};

// Appends `value`, `value` with backslashes doubled, and that with every "'"
// written "\'"; nothing for an empty value. No de-duplication.
void push_escaped_forms(std::vector<RemaskEntry>& list, std::uint8_t kind, std::string value);

inline constexpr std::size_t kNoPosition = std::numeric_limits<std::size_t>::max();

struct LoweredText {
  std::string text;
  // One entry per byte of `text` and one for its end: the input offset of the
  // character whose lower-case form starts there, else kNoPosition. Empty
  // when every byte stays where it was (an ASCII text).
  std::vector<std::size_t> offsets;

  // The input offset of the lowered text's byte `at` (at most its size).
  std::size_t input_offset(std::size_t at) const { return offsets.empty() ? at : offsets[at]; }
};

// Full Unicode lower-casing, character by character, with no context rules.
LoweredText lowercase_with_offsets(std::string_view text);
// The same text lowered, appended to `out`.
void append_lowered(std::string& out, std::string_view text);

// Another reading of a text, and where in the text its match edges fall.
struct Reading {
  std::string text;
  // One entry per byte of `text` and one for its end: the input offset at
  // which a match that starts (`starts`) or ends (`ends`) there starts or
  // ends, else kNoPosition (inside what one escape stands for).
  std::vector<std::size_t> starts;
  std::vector<std::size_t> ends;
};

// The text in NFC, and with one, two and three layers of character
// references (HTML's named ones, decimal, hex), percent escapes and JSON
// escapes decoded, each in NFC; when the text holds a "+" (or "%2B"), also
// those layers with "+" read as a blank, as form encoding writes it; only
// the readings that differ from the text.
std::vector<Reading> decoded_readings(std::string_view text);

// Whether a character is dropped from the reading without white space: any
// White_Space one (the no-break spaces among them) or a zero-width one.
bool is_removed_blank(char32_t c);

// The text with its white space and zero-width characters removed; none
// when it holds none.
std::optional<Reading> without_white_space(std::string_view text);

// The runs of hex bytes the text spells with a prefix to a byte ("0x",
// "0X", "\x", "%") or a separator between bytes (up to two of a blank, ",",
// ":", "-", ";"), each read as its plain hex digits between the characters
// that border it; a run spelled as plain hex is searched in the text itself,
// and one of fewer than `min_digits` digits holds no form looked for.
std::vector<Reading> hex_runs(std::string_view text, std::size_t min_digits);

// Where one byte of a hex dump is printed: its digits (a 16-bit word's
// whole digits where the dump prints words), its character in the text
// column (kNoPosition when the dump has none), and its line.
struct DumpByte {
  std::size_t hex_start = 0;
  std::size_t hex_end = 0;
  std::size_t char_at = kNoPosition;
  std::size_t line = 0;
};

// The bytes that consecutive lines of one dump layout print, read as one
// run, offsets and text columns set aside.
struct HexDump {
  std::string hex;  // lower-case, two digits a byte; a base64 dump's characters, lowered, one a place
  std::vector<DumpByte> bytes;
  std::size_t lines = 0;
};

// The dumps of a text: lines of "hexdump -C" ("00000000  4c 4f …  |LO…|"),
// of "xxd" ("00000000: 4c4f …  LO…"), of "od -x" and plain "hexdump"
// ("0000000 4f4c …", 16-bit words in the machine's little-endian order),
// of "od -t x1" with or without offsets and text column ("000000 4c 4f …
// >LO…<", " 4c 4f …"), of "od -c" ("0000000   L   O  \0 200 …"), of
// "xxd -i" ("  0x4c, 0x4f, …") and of "xxd -p" (two lines of one width at
// least); "*" (lines as the one before) goes on a dump.
std::vector<HexDump> hex_dumps(std::string_view text);

// Base64 wrapped into lines of one width (the last maybe shorter), two at
// least, as the tools and PEM and MIME bodies write it: each `HexDump` holds
// its characters, lowered as the search lowers, padding aside.
std::vector<HexDump> base64_dumps(std::string_view text);

// The bytes a base64 dump of `text` stands for, read from its first
// character on (a tool starts each line at a group of four): byte k holds
// the bits of its characters 8k/6 and (8k+7)/6.
std::string base64_dump_bytes(const HexDump& dump, std::string_view text);

// Where a line's dump body begins (`is_dump_line`), after whatever prefix a
// program logs before each line of it; none when the line is no dump's.
std::optional<std::size_t> dump_body_start(std::string_view line);

// Whether `line` reads as the line after `before` in one dump (of hex or,
// when it is no hex dump's line, of base64), the two lines alone.
bool dump_goes_on(std::string_view before, std::string_view line);

// Whether one line (without its line break) is a hex dump's: an offset
// followed by bytes in one of `hex_dumps`' layouts, a line of od's or xxd's
// bytes without one, or a line of "xxd -p" (16 digits at least, not all of
// them decimal), after a prefix or not.
bool is_dump_line(std::string_view line);

// The text in NFC; the text itself when it is not valid UTF-8.
std::string nfc(std::string_view text);

// The base and escaped forms of one known value, sorted and without repeats;
// a text that is both a whole value and a line piece counts as whole value.
std::vector<RemaskEntry> variants(std::string_view real_value);

// Whether `variants` of the value is the value alone, as a whole value: as
// most logins and host names are.
bool is_its_one_form(std::string_view real_value);

// The text's bytes in each form a program writes it in: UTF-8, UTF-16 in
// both byte orders and the single-byte code pages that can write all of it.
std::vector<std::string> byte_forms(std::string_view text);

// The UTF-16 bytes of a UTF-8 text, in either byte order.
std::string utf16_bytes(std::string_view text, bool big_endian);

// Those bytes as a secret's UTF-16 form is looked for: without the NUL at
// their outer end (the last byte in little-endian order, the first in
// big-endian) when there is one. An ASCII secret's two orders are then one
// text, so that the order a line is not in never wins a match one byte off
// the one it is in.
std::string utf16_unread(std::string_view text, bool big_endian);

// `variants` of a secret, then the forms only a secret is hidden in: base64
// and base64url (padded and not), `kEncoded`, and plain hex, `kHex`, of
// its UTF-8, UTF-16LE, UTF-16BE, Windows-1251, CP866 and KOI8-R bytes and of
// those of "login:secret" (with a login); for one of
// `kWholeWordBelow` characters or more, the base64 characters each of
// those byte forms stands for inside a longer base64 text at each of the
// three byte alignments, `kInnerEncoded`; its UTF-16LE and UTF-16BE bytes as
// they stand, and as a line of them read as Windows-1251 reads
// (`kUtf16Little`, `kUtf16Big`); its single-byte code pages' bytes raw, and
// those and its UTF-8 as Windows-1251, CP866 and Latin-1 (ISO and Windows)
// read them; and it with white space removed; without repeats.
std::vector<RemaskEntry> secret_variants(std::string_view secret, std::string_view login);

// Nothing when no pattern came out of the pairs; a failed Remasker when the
// automaton could not be built (after the warning "remask automaton failed;
// hiding text"). `min_length` counts characters and holds for every value
// but a secret (`is_secret_pair`): a secret shorter than 4 characters makes
// no pattern, and a secret's encoded forms count as whole tokens only; one
// of 10 or more characters, or
// with one that is no letter or digit, counts wherever it stands, a shorter
// one only where no letter or digit touches it (`Border::Word`); one of 8 or
// more characters also cut to
// a half or more (`Cut`) and as any run of all its characters but one or
// two, which bounds as the secret does and, when it is letters only or
// digits only, also needs a cut mark on its cut side; `max_states` bounds
// the automaton. A known host's first label is that host (`first_label`)
// unless `host_labels` is false: the knowledge base judges the service's own
// words (a search) by what they spell, where a short name it wrote would
// tell it whether a host of that name is known.
std::optional<Remasker> build(const std::vector<RemaskPair>& pairs, const std::vector<std::string>& protected_texts,
                              std::size_t min_length, std::size_t max_states = AhoCorasick::kMaxStates,
                              bool host_labels = true);

// `build` of only the values and protected texts that may occur in the texts
// shown to `look_in`, for texts that are known before any is searched. The
// automaton of many values is most of a large result's masking memory, while
// few of them stand in its texts. Secrets are kept whole: they are also
// searched for with white space removed, where no first bytes tell them.
class BuildForTexts {
 public:
  BuildForTexts(const std::vector<RemaskPair>& pairs, const std::vector<std::string>& protected_texts,
                std::size_t min_length);
  ~BuildForTexts();
  // `text` as `Remasker::select` will later be given it.
  void look_in(std::string_view text);
  std::optional<Remasker> build() const;

 private:
  struct Filter;
  const std::vector<RemaskPair>& pairs_;
  const std::vector<std::string>& protected_texts_;
  std::size_t min_length_;
  std::unique_ptr<Filter> filter_;
  std::vector<bool> occurs_;  // pairs, then their pseudonyms, then the protected texts
};

// `build` with each value only as written (and in NFC), no spellings nor
// escaped forms: `select`'s decoded readings still find it escaped. Cheap,
// for telling where the values stand rather than hiding every spelling.
std::optional<Remasker> build_written(const std::vector<RemaskPair>& pairs, std::size_t min_length);

// The text with every kept match replaced; the hide text when failed.
std::string replace(const Remasker& remasker, std::string_view text);

// Error texts and results are remasked with this minimum: a shorter value
// only where it stands as a word of its own.
inline constexpr std::size_t kWholeWordBelow = 6;

// A secret shorter than this many characters ("1", "-", "12") cannot be told
// from ordinary text: only the password patterns, which name it, hide it.
inline constexpr std::size_t kSecretFloor = 4;

// Whether a known value at [from, to) of `text` stands whole: nothing beside
// it would continue it (a letter or digit, or '-' or '.' before one), so
// "srv-1c-12" holds no "srv-1c"; a login switch glued before a value that
// starts with a letter ("-Upetrov", "/Npetrov", "-lpetrov"), or a host
// option of the value's program ("psql -hsql"), is no letter of it. Secrets
// are not judged so.
bool stands_whole(std::string_view text, std::size_t from, std::size_t to);

// Whether a known host name at [from, to) stands whole or begins its full
// name: followed by "." and a domain label ("srv-1c.corp.local", any number
// of labels), otherwise judged as `stands_whole` judges.
bool stands_as_host_name(std::string_view text, std::size_t from, std::size_t to);

// Whether the pair is a host's name (its pseudonym is a host's, its value no
// address), judged by `stands_as_host_name`.
bool is_host_name_pair(const RemaskPair& pair);

// Whether the pair is a taxpayer number the mapping holds (its pseudonym an
// INN's, its value ten or twelve digits, not restored into the call),
// judged by the INN rule.
bool is_taxpayer_number_pair(const RemaskPair& pair);

// `build` with no protected texts and minimum `kWholeWordBelow`, then `replace`.
std::string remask_text(std::string_view text, const std::vector<RemaskPair>& pairs);

// Rewrites every string of `value`; keys declared under `properties` stay,
// every other key is remasked too. Fails with Remask "two result keys became
// one after remask". Never called with a failed remasker.
std::expected<void, AnonymizerError> remask_by_schema(nlohmann::json& value, const nlohmann::json& schema,
                                                      const Remasker& remasker);

// One text in, its rewritten form out.
using TextRewrite = std::function<std::string(std::string_view)>;

// The walk of `remask_by_schema` with another rewrite of the strings and of
// the keys that `properties` does not declare.
std::expected<void, AnonymizerError> rewrite_by_schema(nlohmann::json& value, const nlohmann::json& schema,
                                                       const TextRewrite& rewrite_text);

// One text and the schema node it stands under (null for a key or an
// undeclared member) in, its rewritten form out.
using NodeTextRewrite = std::function<std::string(std::string_view, const nlohmann::json*)>;

// The same walk, telling each string's schema node.
std::expected<void, AnonymizerError> rewrite_by_schema_nodes(nlohmann::json& value, const nlohmann::json& schema,
                                                             const NodeTextRewrite& rewrite_text);

}  // namespace remasker
}  // namespace qel_exec_core::anonymizer
