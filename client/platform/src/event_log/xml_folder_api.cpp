// Event records kept as XML files, for tests and for replaying events
// exported from a Windows machine.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include <pugixml.hpp>

#include "event_log/source_api.hpp"

namespace qel_platform::event_log {

namespace {

// A channel or publisher name becomes one path component, never more.
bool plain_name(const std::string& name) {
  // An absolute name would replace the root when joined to it and ".." would climb out of it, so
  // separators and the two dot names are refused. A NUL would cut the path short at the system
  // call.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// A missing node has empty text, so the parse fails and the result stays 0. Leading digits are
// enough, so "12abc" gives 12, while a number too large for 64 bits gives 0.
std::int64_t number_of(const pugi::xml_node& node) {
  std::string text = node.text().as_string();
  std::int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Splits a file into its <Event> elements, keeping each element's text as it
// stands in the file so that entities reach the reader unchanged.
std::vector<std::string> event_texts(const std::string& file) {
  std::vector<std::string> texts;
  std::size_t pos = 0;
  while ((pos = file.find("<Event", pos)) != std::string::npos) {
    // The character after the six of "<Event" tells the element from longer names: "<Events>" has
    // 's' there and "<EventData>" has 'D', so both are passed over. At the end of the file a NUL
    // stands in and is refused too.
    char after = pos + 6 < file.size() ? file[pos + 6] : '\0';
    if (after != ' ' && after != '>' && after != '\n' && after != '\r' && after != '\t') {
      pos += 6;
      continue;
    }
    std::size_t end = file.find("</Event>", pos);
    // An element without its closing tag ends the scan; the elements found before it are kept.
    if (end == std::string::npos) break;
    // Eight is the length of "</Event>", so the closing tag stays in the copied text and the next
    // search starts behind it.
    end += 8;
    texts.push_back(file.substr(pos, end - pos));
    pos = end;
  }
  return texts;
}

// The bookmark XML the Windows service renders for a record of a channel.
std::string bookmark_xml(const std::string& channel, std::uint64_t record_id) {
  return "<BookmarkList><Bookmark Channel='" + channel + "' RecordId='" + std::to_string(record_id) +
         "' IsCurrent='true'/></BookmarkList>";
}

// Accepts RecordId only when it is one whole unsigned number: "42" gives 42, while "42x", "-1", an
// empty text and a value beyond 64 bits all give nothing.
std::optional<std::uint64_t> bookmarked_id(const std::string& bookmark) {
  pugi::xml_document doc;
  if (!doc.load_string(bookmark.c_str())) return std::nullopt;
  // Looking up a child or attribute that is absent yields an empty node rather than a failure, so
  // a bookmark of the wrong shape arrives here as empty text and is refused below.
  const std::string text = doc.child("BookmarkList").child("Bookmark").attribute("RecordId").as_string();
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<EventRecord> record_of(std::string xml, const std::string& channel) {
  pugi::xml_document doc;
  // load_buffer parses its own copy of the text, which leaves xml untouched for the move into the
  // record at the end.
  if (!doc.load_buffer(xml.data(), xml.size())) return std::nullopt;
  pugi::xml_node event = doc.child("Event");
  pugi::xml_node system = event.child("System");
  EventRecord record;
  record.facts.level = number_of(system.child("Level"));
  record.facts.event_id = number_of(system.child("EventID"));
  // A negative id is raised to 0 before the cast; -5 would otherwise turn into a huge unsigned id
  // and sort behind the real records.
  record.facts.record_id = static_cast<std::uint64_t>(std::max<std::int64_t>(0, number_of(system.child("EventRecordID"))));
  record.facts.provider = system.child("Provider").attribute("Name").as_string();
  // The message is set only when the element exists, so an absent Message stays distinct from an
  // empty one.
  if (pugi::xml_node message = event.child("RenderingInfo").child("Message")) record.message = message.text().as_string();
  record.bookmark = bookmark_xml(channel, record.facts.record_id);
  record.xml = std::move(xml);
  return record;
}

// Walks a vector that must already be sorted by record id. pos_ moves forward only, and the
// records from start_ up to pos_ are those passed since the start or the bookmark, which is the
// range position() answers from.
class VectorSource : public EventSource {
 public:
  VectorSource(std::vector<EventRecord> records, EventQuery query, std::string channel)
      : records_(std::move(records)), query_(std::move(query)), channel_(std::move(channel)) {}
  std::optional<EventRecord> next() override {
    while (pos_ < records_.size()) {
      EventRecord& record = records_[pos_++];
      // The record is moved out, not copied, since pos_ does not return to it. Its id is a plain
      // number that outlives the move, and position() still reads it.
      if (query_.matches(record.facts)) return std::move(record);
    }
    return std::nullopt;
  }
  // Record ids only grow: the last one passed within the bound is the last
  // below it.
  std::optional<std::string> position(std::uint64_t up_to) override {
    // Searches backwards, so records that the query rejected count as well. With ids 3, 5 and 9
    // passed and a bound of 7, it skips 9 and answers with 5.
    for (std::size_t k = pos_; k > start_; --k) {
      if (records_[k - 1].facts.record_id <= up_to) return bookmark_xml(channel_, records_[k - 1].facts.record_id);
    }
    return std::nullopt;
  }
  // The records after a bookmark are those of higher ids.
  std::expected<void, ApiError> seek_after(const std::string& bookmark) override {
    const auto id = bookmarked_id(bookmark);
    // A bookmark that cannot be read leaves the position where it was.
    if (!id) return std::unexpected(ApiError{kInvalidBookmark, "The parameter is incorrect."});
    while (pos_ < records_.size() && records_[pos_].facts.record_id <= *id) ++pos_;
    // Records skipped by the seek lie before start_, so position() finds nothing until next() has
    // passed a record behind the bookmark.
    start_ = pos_;
    return {};
  }

 private:
  std::vector<EventRecord> records_;
  EventQuery query_;
  std::string channel_;
  std::size_t start_ = 0;  // the first record after the bookmark
  std::size_t pos_ = 0;
};

// Each channel is a folder of .xml files under the root, and each registered publisher an entry
// under "publishers".
class XmlFolderApi : public SourceApi {
 public:
  explicit XmlFolderApi(std::filesystem::path root) : root_(std::move(root)) {}

 protected:
  // Reads and parses the whole channel at once, so files added later are not seen by a source
  // already open. The query is not applied here but in VectorSource::next().
  std::expected<std::unique_ptr<EventSource>, ApiError> open(const std::string& channel, const EventQuery& query) override {
    std::error_code ec;
    std::filesystem::path dir = root_ / channel;
    // The name is tested first, so the file system is not asked about a path built from a refused
    // name.
    if (!plain_name(channel) || !std::filesystem::is_directory(dir, ec)) {
      return std::unexpected(ApiError{kChannelNotFound, "The specified channel could not be found."});
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      if (entry.is_regular_file(ec) && entry.path().extension() == ".xml") files.push_back(entry.path());
    }
    // Directory order is unspecified; sorting the paths makes the order of records with equal ids
    // repeatable.
    std::sort(files.begin(), files.end());
    std::vector<EventRecord> records;
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      std::stringstream content;
      content << in.rdbuf();
      for (std::string& text : event_texts(content.str())) {
        // An element that does not parse as XML is left out, and the others in its file are still
        // read.
        if (auto record = record_of(std::move(text), channel)) records.push_back(std::move(*record));
      }
    }
    // seek_after() and position() both rely on ascending ids. The stable sort keeps equal ids in
    // the order of file path, then of place in the file.
    std::stable_sort(records.begin(), records.end(),
                     [](const EventRecord& a, const EventRecord& b) { return a.facts.record_id < b.facts.record_id; });
    return std::make_unique<VectorSource>(std::move(records), query, channel);
  }

  bool publisher_registered(const std::string& name) override {
    std::error_code ec;
    // Existence is enough: neither the kind of the entry nor its content is looked at.
    return plain_name(name) && std::filesystem::exists(root_ / "publishers" / name, ec);
  }

 private:
  std::filesystem::path root_;
};

}  // namespace

std::unique_ptr<Api> xml_folder_api(std::filesystem::path root) { return std::make_unique<XmlFolderApi>(std::move(root)); }

}  // namespace qel_platform::event_log
