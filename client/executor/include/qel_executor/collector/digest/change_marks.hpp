// The change marks a report digest keeps: for one infobase only its own
// marks and those about the whole server, each shown under the name of its
// infobase.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qel_executor::collector::digest {

// The fields of a report's change mark that the selection reads.
struct MarkFacts {
  std::string kind;
  std::string title;
  // The infobase label the moment carries; none for the whole server.
  std::optional<std::string> infobase;
  std::int64_t ts = 0;
};

// An infobase of the report's header.
struct HeaderInfobase {
  std::string id;
  std::string name;
};

struct DigestChangeMark {
  std::string kind;
  std::int64_t ts = 0;
  std::string title;
  std::optional<std::string> infobase;
  friend bool operator==(const DigestChangeMark&, const DigestChangeMark&) = default;
};

// Walks the report's marks in their order; `requested` is "all" or the id
// of an infobase of the header.
class ChangeMarkCursor {
 public:
  ChangeMarkCursor(std::span<const MarkFacts> marks, std::string requested, std::span<const HeaderInfobase> infobases);

  // The next kept mark, none at the end.
  std::optional<DigestChangeMark> next_change_mark();

 private:
  bool keeps(const MarkFacts& mark) const;
  std::span<const MarkFacts> marks_;
  std::string requested_;
  std::span<const HeaderInfobase> infobases_;
  std::size_t position_ = 0;
};

std::vector<DigestChangeMark> change_marks(std::span<const MarkFacts> marks, const std::string& requested,
                                           std::span<const HeaderInfobase> infobases);

}  // namespace qel_executor::collector::digest
