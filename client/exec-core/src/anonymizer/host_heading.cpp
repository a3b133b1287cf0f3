#include "qel_exec_core/anonymizer/host_heading.hpp"

#include <algorithm>
#include <limits>

#include "host_files.hpp"
#include "remasker_host_label.hpp"

namespace qel_exec_core::anonymizer {

namespace {

std::string_view without_return(std::string_view line) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

bool opens_item(std::string_view line, std::size_t indent) { return line.substr(indent).starts_with('-'); }

}  // namespace

// A YAML section's keys and its list items are read by walks of their own
// (`remasker_host_label.cpp`): a line is given the heading only where the
// walk of its own shape still reaches it, since the other walk's stop is
// lost with the lines between.
std::string_view HostHeading::above(std::string_view line) const {
  line = without_return(line);
  if (kind_ == Kind::Ini) return line_;
  if (kind_ != Kind::Yaml) return {};
  const std::size_t indent = remasker::indent_of(line);
  if (indent == line.size()) return {};
  if (opens_item(line, indent)) return items_ ? std::string_view(line_) : std::string_view();
  return keys_ && indent > indent_ && indent <= shallowest_ ? std::string_view(line_) : std::string_view();
}

void HostHeading::read(std::string_view line) {
  line = without_return(line);
  if (line.empty()) return;  // the masks' walk passes empty lines by uncounted
  if (line.size() > remasker::kLineReach) {
    forget();
    return;
  }
  if (kind_ != Kind::None && ++lines_ >= remasker::kHeadingLines) forget();
  const std::size_t indent = remasker::indent_of(line);
  const bool blank = indent == line.size();
  const remasker::IniLine ini = remasker::ini_line(line);
  if (kind_ == Kind::Ini && ini != remasker::IniLine::GoesOn) forget();
  if (kind_ == Kind::Yaml && !blank) {
    if (line[indent] != '#') {
      if (indent <= indent_) keys_ = false;
      shallowest_ = std::min(shallowest_, indent);
    }
    if (!line.substr(indent).starts_with("- ")) items_ = false;
    if (!keys_ && !items_) forget();
  }
  if (ini == remasker::IniLine::Heading) {
    kind_ = Kind::Ini;
  } else if (!blank && remasker::host_list_heading(line.substr(indent))) {
    kind_ = Kind::Yaml;
    indent_ = indent;
    shallowest_ = std::numeric_limits<std::size_t>::max();
    keys_ = true;
    items_ = true;
  } else {
    return;
  }
  line_ = line;
  lines_ = 0;
}

void HostHeading::forget() {
  kind_ = Kind::None;
  line_.clear();
  line_.shrink_to_fit();
}

}  // namespace qel_exec_core::anonymizer
