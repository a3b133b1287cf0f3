// Private keys' blocks, read by one rule wherever they stand: the forms
// table finds them in a text, the error stream's relay follows them a line
// at a time. A block opens at a BEGIN marker naming a private key, five
// dashes or four ("-----BEGIN RSA PRIVATE KEY-----", "---- BEGIN SSH2
// ENCRYPTED PRIVATE KEY ----", "-----BEGIN PGP PRIVATE KEY BLOCK-----"), or
// at PuTTY's "Private-Lines: N", and runs to its END marker (PuTTY's after N
// lines). Its lines are runs of base64 with no blank, the headers that
// follow the marker ("Proc-Type:", "DEK-Info:", "Comment:", "Subject:", a
// "\" at a line's end continuing one) and blank lines; each after the
// opening line's prefix (its digits may differ: a log's time) or none.
// Where no END closes it, the block ends at its last line of the width of
// its first body line, or at the shorter line right after one (a body's
// last); blank lines and lines of other widths after that are its only
// where its END follows them. A line that can be none of them ends a block
// its END never closed, and stays as written. Public blocks (a
// certificate, a public key) are none.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_observability::key_blocks {

// How a line read stands to a private key's block.
enum class KeyLine {
  Outside,  // no block is open, nor does the line open one
  Opens,    // the block's first line (a block the line broke is over)
  Inside,   // one of its lines, the block still open after it
  Closes,   // its last line
  Breaks,   // a block was open, and the line is none of it: the block is over
};

// A line that opens a block: where its marker (PuTTY's "Private-Lines:")
// begins, and for PuTTY the number of private lines after it.
struct Opening {
  std::size_t at = 0;
  std::size_t putty_lines = 0;
};

// The opening a line holds, its marker ending it (blanks and a carriage
// return aside).
std::optional<Opening> opening_at(std::string_view line);

// Whether a line of a block opened after `prefix` is blank: nothing, or
// that prefix alone.
bool is_blank_line(std::string_view line, std::string_view prefix);

// The block a stream's lines stand in, told line by line.
class PrivateKeyBlock {
 public:
  KeyLine read(std::string_view line);
  bool is_open() const { return kind_ != Kind::None; }
  // Where in the line last read as Closes the block ended: past its END
  // marker, or the line's end.
  std::size_t closed_at() const { return closed_at_; }
  // How many of the lines read last as Inside are the block's only if its
  // END follows (blank lines, lines past its body's width).
  std::size_t pending() const { return pending_; }
  // Those of the block the line last read broke (read as Breaks, or as
  // Opens after a block): none of it, they stay as written.
  std::size_t left_behind() const { return left_behind_; }
  // Opened after `prefix`, as a line holding `opening` opens it.
  void open(std::string_view prefix, const Opening& opening);

 private:
  enum class Kind { None, Marked, Putty };
  KeyLine read_inside(std::string_view line);
  KeyLine read_body_line(std::string_view body, std::size_t line_end);
  Kind kind_ = Kind::None;
  std::size_t lines_left_ = 0;  // of PuTTY's
  bool in_headers_ = false;     // no body line read yet
  bool continued_ = false;      // the last header ended in "\"
  std::size_t width_ = 0;       // of the first body line
  bool body_over_ = false;      // a line of another width was read
  std::size_t pending_ = 0;
  std::size_t left_behind_ = 0;
  std::size_t closed_at_ = 0;
  std::string prefix_;
};

// A block in a text, [start, end): from its BEGIN marker through its END
// marker, or through its last line where none closes it; PuTTY's private
// lines alone. Lines end at a line break, or, where the marker is followed
// by an escaped one (a JSON string's "\n", "\\n" in one escaped again), at
// that escape. A body line's base64 that a quote or a backslash follows
// (the string holding the block ends there) is the block's last. A marker
// followed by no line of a key (only blank ones) opens none.
struct Block {
  std::size_t start = 0;
  std::size_t end = 0;
};
std::vector<Block> find_blocks(std::string_view text);

// The words the forms' quick test finds a block's text by.
inline constexpr std::string_view kWord = "private";
inline constexpr std::string_view kPart = "private-lines";

}  // namespace qel_observability::key_blocks
