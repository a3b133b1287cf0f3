// Reading what a local MCP server writes on its error stream: the log level
// a line names, the shortening of kept lines, the Python error of a module
// that is not installed, and lines written in UTF-16.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_observability/key_blocks.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::mcp_host {

// The level named before the first ":" (DEBUG, INFO, WARNING, ERROR,
// CRITICAL, exactly); warn for anything else.
qel_observability::Level stderr_line_level(std::string_view line);

// At most `max` characters, cut after the last whitespace that keeps within
// them; empty when the first `max` characters hold no whitespace.
std::string cut_at_word_boundary(std::string text, std::size_t max);

// The module of the newest "No module named …" line.
std::optional<std::string> stderr_missing_module(const std::deque<std::string>& lines);

// A line a Windows program wrote in UTF-16, as UTF-8 without its byte order
// mark and its carriage return: one that starts with a byte order mark, or
// whose NULs (the high bytes of its ASCII characters) all stand in every
// second byte; little-endian when both orders would read. None for any
// other line, or one that is no well-formed UTF-16.
std::optional<std::string> utf16_line(std::string_view bytes);

// The line as it reads: UTF-16 where `utf16_line` takes it, else UTF-8 or
// Windows-1251.
std::string line_reading(std::string_view bytes);

// The line as it reads, masked by `hides`: UTF-16 where `utf16_line` takes
// it, else UTF-8 or Windows-1251. The bytes as they stand are masked first
// (a secret's UTF-16 bytes are among the forms a mask looks for, at any
// offset); when they hold what `hides` hides, they stay the reading unless
// they read as UTF-16 with the hiding text legible in it, so that neither
// an ordinary line after a stray NUL nor one with a secret's UTF-16 bytes
// at an odd offset is read in a way that spells the secret.
std::string masked_line(std::string_view bytes, const std::function<std::string(std::string_view)>& hides);

// The private key's block a stream's lines stand in, told line by line.
using qel_observability::key_blocks::KeyLine;
using qel_observability::key_blocks::PrivateKeyBlock;

// What a run of a private key's block's lines is relayed as, `hides`
// masking what stays: one hiding text for the run, after the prefix before
// the BEGIN marker, or after PuTTY's "Private-Lines: N" line, which names
// no secret, where the run opens the block; the run as written where it
// holds no line of a key (the opening line alone, or with blank ones).
std::vector<std::string> hidden_key_lines(const std::vector<std::string>& run,
                                          const std::function<std::string(std::string_view)>& hides);

// Where the body of a line the relay holds as part of a dump begins, to be
// masked with the dump's other lines: a hex dump's line
// (`remasker::dump_body_start`) or one ending in base64 wrapped at 16
// characters or more, after a prefix or not; with `after_dump`, the column
// the bodies of the dump's lines before began at, also "*" and a last line
// ending in hex digits or base64 from that column on, however short.
std::optional<std::size_t> dump_piece_at(std::string_view line, std::optional<std::size_t> after_dump);

// Whether a line is a dump's by itself (`dump_piece_at` with no dump before).
bool is_dump_piece(std::string_view line);

// Every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace qel_exec_core::mcp_host
