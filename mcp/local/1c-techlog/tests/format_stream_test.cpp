/*
 * Checks that a log file read in small pieces gives the same records, resume offsets and errors as
 * its bytes call for. Most tests write a file and hand it to read_all, which drains a RecordStream
 * into a Read that the test then inspects. The `closed` flag matters throughout: the end of a
 * closed file also ends its last record, while in an open file an unfinished record is held back
 * without an error. A stored offset can be passed as the start of a later read, which is how a
 * growing file is followed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "format/record_stream.hpp"
#include "support/techlog_generator.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qel_techlog_server::format;
using namespace std::chrono;
using stream::RecordStream;
using stream::StreamError;
using stream::StreamLimits;
using qel_techlog_server::testing::TempDir;

// Records carry only minutes and seconds, so the hour has to be supplied. The stream takes it as
// an argument, which is why files called `cut.log` and `whole.log` can be opened as well.
const timestamp::LocalDateTime kFormatStreamHour{local_days{2024y / 5 / 21} + 13h};

// Tiny buffers make every record cross refills.
constexpr StreamLimits kTiny{.chunk_size = 16, .piece_size = 5, .max_pending = 4096};

// Binary mode keeps line feeds as single bytes, so string lengths can serve as file offsets. An
// existing file is replaced.
fs::path write(const fs::path& path, const std::string& body) {
  std::ofstream(path, std::ios::binary) << body;
  return path;
}

// `offsets` runs parallel to `records`: entry i is where reading may resume after record i.
// `error` stays empty when the stream simply ended, and `observed` sums the byte counts given to
// the callback.
struct Read {
  std::vector<parser::TechlogRecord> records;
  std::vector<std::uint64_t> offsets;
  std::optional<StreamError> error;
  std::uint64_t observed = 0;
};

Read read_all(const fs::path& path, bool closed, StreamLimits limits = kTiny, std::uint64_t start = 0) {
  Read out;
  // The callback writes into `out` by reference, so `out` is declared first and outlives the
  // stream.
  auto opened = RecordStream::open(path, start, kFormatStreamHour, closed, [&](std::size_t n) { out.observed += n; }, limits);
  EXPECT_TRUE(opened) << opened.error().text;
  // The fatal ASSERT macros work only in functions returning void, so the failed case is left by
  // hand before `opened` is dereferenced.
  if (!opened) return out;
  while (true) {
    // Each call has three outcomes: an error, an empty optional at the end, or a record. Records
    // gathered before an error stay in the result, and several tests count them.
    auto next = opened->next_record();
    if (!next) {
      out.error = next.error();
      return out;
    }
    if (!*next) return out;
    out.offsets.push_back((*next)->next_offset);
    out.records.push_back(std::move((*next)->record));
  }
}

TEST(RecordStream, ReadsRecordsAcrossRefills) {
  TempDir dir;
  const std::string body =
      "\xEF\xBB\xBF"
      "00:01.000001-10,CALL,0,Sql='one, two\nthree',x=1\r\n\r\n"
      "00:02.000002-20,EXCP,1,Descr=\"a \"\"b\"\"\"\n"
      "\n00:03.000003-30,CONN,2,\n";
  const auto path = write(dir.path() / "24052113.log", body);
  const auto read = read_all(path, true);
  ASSERT_FALSE(read.error) << read.error->to_string();
  ASSERT_EQ(read.records.size(), 3u);
  // A line feed inside quotes belongs to the value, so this record spans two lines. The blank
  // lines between records produce nothing.
  EXPECT_EQ(read.records[0].props.find("Sql"), "one, two\nthree");
  EXPECT_EQ(read.records[0].datetime, kFormatStreamHour + 1s + 1us);
  // A doubled quote inside a quoted value stands for one quote.
  EXPECT_EQ(read.records[1].props.find("Descr"), "a \"b\"");
  EXPECT_EQ(read.records[2].event_name.text(), "CONN");
  // Offsets count from the start of the file, byte-order mark included.
  EXPECT_EQ(read.offsets.back(), body.size());
  // The byte-order mark is read on opening, before any refill.
  EXPECT_EQ(read.observed, body.size() - 3);
  // Every offset follows a line feed, so a later round may resume there.
  for (const auto offset : read.offsets) EXPECT_EQ(body[offset - 1], '\n');
}

TEST(RecordStream, ResumesAtAStoredOffset) {
  TempDir dir;
  const std::string first = "00:01.0-1,CALL,0,a=1\n";
  const auto path = write(dir.path() / "24052113.log", first + "00:02.0-2,CALL,0,a=2\n");
  // The first record is 21 bytes long with its line feed, so reading starts at byte 21, exactly
  // where the second begins.
  const auto read = read_all(path, true, kTiny, first.size());
  ASSERT_EQ(read.records.size(), 1u);
  EXPECT_EQ(read.records[0].props.find("a"), "2");
}

TEST(RecordStream, ByteOrderMarkOnlyWhenWhole) {
  TempDir dir;
  const auto cut = write(dir.path() / "cut.log", "\xEF\xBB");
  auto stream = RecordStream::open(cut, 0, kFormatStreamHour, true, {}, kTiny);
  ASSERT_TRUE(stream);
  // Two of the three bytes are not a mark, so nothing is skipped. The offset is checked straight
  // after opening, before any record is asked for.
  EXPECT_EQ(stream->offset(), 0u);
  const auto whole = write(dir.path() / "whole.log", "\xEF\xBB\xBF");
  auto bom = RecordStream::open(whole, 0, kFormatStreamHour, true, {}, kTiny);
  ASSERT_TRUE(bom);
  EXPECT_EQ(bom->offset(), 3u);
}

TEST(RecordStream, UnfinishedLastRecordWaitsWhileTheFileIsWritten) {
  TempDir dir;
  const std::string done = "00:01.0-1,CALL,0,a=1\n";
  const auto path = write(dir.path() / "24052113.log", done + "00:02.0-2,CALL,0,Sql='still");

  const auto open_file = read_all(path, false);
  EXPECT_FALSE(open_file.error);
  ASSERT_EQ(open_file.records.size(), 1u);
  // The resume offset stays at 21, after the last complete record, so the unfinished text will be
  // read again from its beginning.
  EXPECT_EQ(open_file.offsets.back(), done.size());

  // The writer finishes the record; a later round reads it from the offset.
  std::ofstream(path, std::ios::binary | std::ios::app) << " going'";
  // The quote is now closed, but no line feed follows and the file is still open, so more text
  // could belong to the record. Only the read with `closed` set accepts the end of the file as its
  // end.
  const auto still_open = read_all(path, false, kTiny, done.size());
  EXPECT_TRUE(still_open.records.empty());
  const auto closed = read_all(path, true, kTiny, done.size());
  ASSERT_EQ(closed.records.size(), 1u);
  EXPECT_EQ(closed.records[0].props.find("Sql"), "still going");
}

// The same kind of tail that waits in an open file is an error here, as no more text can come.
// Offset 38 is 21 bytes of the first record plus 17 of the second header, the place where `Sql=`
// starts.
TEST(RecordStream, UnterminatedQuoteOfAClosedFileFails) {
  TempDir dir;
  const auto path = write(dir.path() / "24052113.log", "00:01.0-1,CALL,0,a=1\n00:02.0-2,CALL,0,Sql='never");
  const auto read = read_all(path, true);
  ASSERT_EQ(read.records.size(), 1u);
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->to_string(),
            "tokenizer failure at offset 38: unterminated quoted value (starting quote '\\'' not closed)");
}

TEST(RecordStream, DamagedLineStopsTheFileAtItsOffset) {
  TempDir dir;
  const auto tree = qel_techlog_server::testing::generate_techlog_tree(
      dir.path(), {.process_dirs = {"rphost_1"}, .hours = 1, .records_per_file = 30, .damaged_line = true});
  const auto& file = tree.files.front();
  // The pending limit is far above the size of these records, so only the damaged line can stop
  // the read.
  const auto read = read_all(file.path, true, {.chunk_size = 512, .piece_size = 100, .max_pending = 1 << 20});
  EXPECT_EQ(read.records.size(), file.records);
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->kind, StreamError::Kind::InvalidTimestamp);
  EXPECT_EQ(read.error->offset, file.damaged_offset);
  EXPECT_THAT(read.error->to_string(), testing::StartsWith("invalid timestamp at offset " +
                                                           std::to_string(file.damaged_offset) +
                                                           ": invalid timestamp inside record: minute=this line"));
}

// A refill that ends inside a header before its last comma must not decide
// the record: the header's search goes on past the line end in a whole read.
TEST(RecordStream, HeaderCutBeforeItsLastCommaReadsAsAWholeRead) {
  TempDir dir;
  // The third field holds a line feed, so the first header runs on to the comma after `t` and its
  // record ends at byte 29. Taking the first line feed as the end of the record would cut it at
  // byte 23.
  const auto file = write(dir.path() / "24052113.log", "05:07.000100-0,EXCP,0o\nt,x=1\n06:00.1-1,CONN,1,y=2\n");
  // The buffers exceed the 50 bytes of the file, which makes this read the reference for the cut
  // ones.
  const auto whole = read_all(file, true, {.chunk_size = 4096, .piece_size = 4096, .max_pending = 4096});
  ASSERT_FALSE(whole.error) << whole.error->to_string();
  ASSERT_EQ(whole.records.size(), 2U);
  // Different piece sizes move the places where the input is cut. Equal offsets show that the
  // records were split at the same bytes.
  for (const std::size_t piece : {1U, 3U, 5U, 7U}) {
    SCOPED_TRACE(piece);
    const auto cut = read_all(file, true, {.chunk_size = piece * 2, .piece_size = piece, .max_pending = 4096});
    EXPECT_FALSE(cut.error) << cut.error->to_string();
    EXPECT_EQ(cut.offsets, whole.offsets);
  }
}

TEST(RecordStream, GeneratedTreeReadsWhole) {
  TempDir dir;
  const auto tree = qel_techlog_server::testing::generate_techlog_tree(dir.path(), {.unfinished_last_record = true});
  for (std::size_t i = 0; i < tree.files.size(); ++i) {
    const auto& file = tree.files[i];
    // Only the last file of the tree ends in an unfinished record. It is read as open so that this
    // record is left out instead of being taken as complete or failing.
    const bool last = i + 1 == tree.files.size();
    const auto read = read_all(file.path, !last, {.chunk_size = 1000, .piece_size = 300, .max_pending = 1 << 20});
    ASSERT_FALSE(read.error) << read.error->to_string();
    EXPECT_EQ(read.records.size(), file.records) << file.path;
    std::map<std::string, std::uint64_t> by_event;
    for (const auto& record : read.records) ++by_event[std::string(record.event_name.text())];
    EXPECT_EQ(by_event, file.by_event);
    EXPECT_EQ(read.offsets.back(), file.complete_bytes);
  }
}

// Both files are read as open, where an unfinished record would otherwise keep waiting for more
// input. The 10,000 bytes of value exceed `max_pending` of 2048, so the read ends with an error.
// An unclosed quote gives a Tokenizer error; an unquoted value without a line feed gives a record
// error at offset 21, where the long record starts.
TEST(RecordStream, EndlessRecordStopsAtTheLimitNotAtMemory) {
  TempDir dir;
  const std::string header = "00:01.0-1,CALL,0,a=1\n00:02.0-2,CALL,0,Sql='";
  const auto path = write(dir.path() / "24052113.log", header + std::string(10'000, 'x'));
  const StreamLimits limits{.chunk_size = 256, .piece_size = 64, .max_pending = 2048};
  const auto read = read_all(path, false, limits);
  ASSERT_EQ(read.records.size(), 1u);
  ASSERT_TRUE(read.error);
  EXPECT_EQ(read.error->kind, StreamError::Kind::Tokenizer);

  const auto complete = write(dir.path() / "24052114.log", "00:01.0-1,CALL,0,a=1\n00:02.0-2,CALL,0,Sql=" + std::string(10'000, 'x'));
  const auto long_record = read_all(complete, false, limits);
  ASSERT_TRUE(long_record.error);
  EXPECT_EQ(long_record.error->to_string(),
            "invalid record at offset 21: запись длиннее 2048 байт в " + complete.string());
}

// On Linux a directory can be opened for reading but the read itself fails. Opening already reads
// the start of the file to look for the mark, so the failure shows there and not at the first
// record.
TEST(RecordStream, ReadFailureIsAnIoError) {
  TempDir dir;
  auto opened = RecordStream::open(dir.path(), 0, kFormatStreamHour, true, {}, kTiny);
  ASSERT_FALSE(opened);
  EXPECT_FALSE(opened.error().text.empty());
}

TEST(StreamError, Texts) {
  const auto bad_name = StreamError::invalid_filename(
      "notes.log", timestamp::TimestampError{timestamp::TimestampError::Kind::BadFileName, "notes.log"});
  EXPECT_EQ(bad_name.to_string(), "invalid filename notes.log: invalid techlog filename notes.log: expected `YYMMDDHH.log`");
  // A default StreamError formats as an io error, so only the path and the cause are filled in.
  StreamError io;
  io.path = "/x/24052113.log";
  io.io = stream::IoError::from(std::make_error_code(std::errc::io_error));
  EXPECT_EQ(io.to_string(), "io error reading /x/24052113.log: Input/output error");
  // The parser counts from the start of the text it was given, and the base turns that into a file
  // offset: 100 + 4 = 104.
  const auto record = StreamError::from_record({parser::RecordError::Kind::Record, 4, "no `,` after level"}, 100);
  EXPECT_EQ(record.to_string(), "invalid record at offset 104: no `,` after level");
}

}  // namespace
