// The heading a text read a line at a time (a server's error stream) has
// its lines under, for the hosts a file that lists them names by a heading
// on an earlier line: an INI inventory's "[group]", a YAML "hosts:". The
// masks judge such a line after the heading, as they judge it in a whole
// text; only the last heading is kept, and only while the lines after it
// stay in its section as the masks read a section.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qel_exec_core::anonymizer {

class HostHeading {
 public:
  // The heading the line stands under in its section, to be masked before
  // it; empty where none.
  std::string_view above(std::string_view line) const;
  // Takes the next line of the text.
  void read(std::string_view line);

 private:
  enum class Kind { None, Ini, Yaml };
  void forget();

  Kind kind_ = Kind::None;
  std::string line_;
  // The lines read since the heading: the masks look that far back only.
  std::size_t lines_ = 0;
  // A YAML heading's indent; the least indent of the lines after it; whether
  // keys may still stand under it, and list items.
  std::size_t indent_ = 0;
  std::size_t shallowest_ = 0;
  bool keys_ = false;
  bool items_ = false;
};

}  // namespace qel_exec_core::anonymizer
