// Rows reach DuckDB through the Arrow stream in the order given, when an
// array ends inside a portion, spans files, and holds missing texts; under
// the round's memory limit both of DuckDB's threads read it.
#include <duckdb.h>
#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "indexer/duckdb/connection.hpp"
#include "indexer/schema.hpp"
#include "round/row_stream.hpp"
#include "support/temp_dir.hpp"

namespace qel_techlog_server {
namespace {

using round::EventRow;
using round::RowPortion;
using round::RowText;

RowText stream_put(RowPortion& portion, std::string_view text) {
  const RowText part{portion.text.size(), text.size()};
  portion.text.append(text);
  return part;
}

// Row `n` of the portion; every third has no session, the texts of every
// other one are longer than a string view holds inline.
void stream_row(RowPortion& portion, int n) {
  EventRow row;
  row.datetime.micros = 1'000'000LL * n;
  row.duration_us = static_cast<std::uint64_t>(n);
  const auto tail = n % 2 == 0 ? std::string(20, 'x') : std::string();
  row.event_name = stream_put(portion, "CALL");
  row.level = stream_put(portion, std::to_string(n % 5));
  row.props = stream_put(portion, "{\"n\":\"" + std::to_string(n) + tail + "\"}");
  row.positional_tokens = stream_put(portion, "[]");
  if (n % 3 != 0) row.session_id = stream_put(portion, "session " + std::to_string(n) + tail);
  row.connect_id = stream_put(portion, std::to_string(n));
  row.text_end = portion.text.size();
  portion.rows.push_back(row);
}

using Inserted = std::expected<indexer::duckdb::Result, indexer::duckdb::DbError>;

// A database with a table of the columns of techlog_events, on DuckDB's
// two threads as the round's writer has it.
struct StreamDb {
  testing::TempDir dir;
  std::shared_ptr<indexer::duckdb::OpenFiles> open_files = indexer::duckdb::OpenFiles::create();
  std::expected<indexer::duckdb::Connection, indexer::duckdb::DbError> connection =
      indexer::duckdb::Connection::open(*open_files, dir.path() / "rows.duckdb",
                                        indexer::duckdb::OpenConfig{"512MB", 2, std::nullopt, {}});

  bool create_table() {
    return connection && connection->query(
                             "CREATE TABLE rows (datetime TIMESTAMP NOT NULL, duration_us UBIGINT NOT NULL, "
                             "event_name VARCHAR NOT NULL, level VARCHAR NOT NULL, process_dir VARCHAR NOT NULL, "
                             "log_file VARCHAR NOT NULL, props VARCHAR NOT NULL, positional_tokens VARCHAR NOT NULL, "
                             "session_id VARCHAR, connect_id VARCHAR)");
  }

  // The rows `feed` adds to the stream, inserted as DuckDB reads them
  // through `native`.
  Inserted insert(round::RowStream& stream, ArrowArrayStream* native, const std::function<void()>& feed) {
    if (duckdb_arrow_scan(connection->native(), "stream_rows", reinterpret_cast<duckdb_arrow_stream>(native)) !=
        DuckDBSuccess) {
      return std::unexpected(indexer::duckdb::DbError{"the stream was not taken"});
    }
    Inserted inserted = std::unexpected(indexer::duckdb::DbError{"not run"});
    std::thread insert([&] {
      inserted = connection->query("INSERT INTO rows SELECT * FROM stream_rows");
      stream.reader_done();
    });
    feed();
    stream.close();
    insert.join();
    return inserted;
  }
};

TEST(RowStreamTest, ArraysEndingInsidePortionsKeepEveryRowInOrder) {
  StreamDb db;
  ASSERT_TRUE(db.create_table());
  auto& connection = db.connection;

  std::vector<RowPortion> portions(3);
  portions[0].key = {"rphost_1234", "26010112.log"};
  portions[1].key = {"rphost_1234", "26010113.log"};
  portions[2].key = {"a_process_directory_longer_than_twelve", "26010113.log"};
  int n = 0;
  for (std::size_t p = 0; p < portions.size(); ++p) {
    for (std::size_t i = 0; i < 4 + p; ++i) stream_row(portions[p], n++);
  }

  // Arrays of three rows end inside every portion.
  round::RowStream stream(3);
  const auto inserted = db.insert(stream, stream.open(), [&] {
    for (const auto& portion : portions) EXPECT_TRUE(stream.add(portion, portion.rows));
  });
  ASSERT_TRUE(inserted) << inserted.error().message;

  auto stored = connection->query(
      "SELECT epoch_us(datetime), duration_us, event_name, level, process_dir, log_file, props, positional_tokens, "
      "session_id, connect_id FROM rows ORDER BY rowid");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->row_count(), static_cast<std::uint64_t>(n));
  std::uint64_t at = 0;
  for (const auto& portion : portions) {
    for (const auto& row : portion.rows) {
      EXPECT_EQ(stored->int64(0, at), row.datetime.micros);
      EXPECT_EQ(stored->uint64(1, at), row.duration_us);
      EXPECT_EQ(stored->text(2, at), std::string(portion.view(row.event_name)));
      EXPECT_EQ(stored->text(3, at), std::string(portion.view(row.level)));
      EXPECT_EQ(stored->text(4, at), portion.key.process_dir);
      EXPECT_EQ(stored->text(5, at), portion.key.log_file);
      EXPECT_EQ(stored->text(6, at), std::string(portion.view(row.props)));
      EXPECT_EQ(stored->text(7, at), std::string(portion.view(row.positional_tokens)));
      const auto session = portion.view(row.session_id);
      EXPECT_EQ(stored->text(8, at), session ? std::optional<std::string>(std::string(*session)) : std::nullopt);
      EXPECT_EQ(stored->text(9, at), std::string(*portion.view(row.connect_id)));
      ++at;
    }
  }
}

// The stream as DuckDB sees it, noting the threads that take its arrays.
struct WatchedStream {
  ArrowArrayStream* inner = nullptr;
  std::mutex mutex;
  std::set<std::thread::id> readers;
  ArrowArrayStream outer{};

  explicit WatchedStream(ArrowArrayStream* stream) : inner(stream) {
    outer = ArrowArrayStream{
        .get_schema = [](ArrowArrayStream* s, ArrowSchema* out) { return self(s).inner->get_schema(self(s).inner, out); },
        .get_next =
            [](ArrowArrayStream* s, ArrowArray* out) {
              {
                std::lock_guard lock(self(s).mutex);
                self(s).readers.insert(std::this_thread::get_id());
              }
              return self(s).inner->get_next(self(s).inner, out);
            },
        .get_last_error = [](ArrowArrayStream* s) { return self(s).inner->get_last_error(self(s).inner); },
        .release = [](ArrowArrayStream* s) { s->release = nullptr; },
        .private_data = this};
  }
  static WatchedStream& self(ArrowArrayStream* stream) { return *static_cast<WatchedStream*>(stream->private_data); }
};

// DuckDB's ordered insert left its second thread idle under too small a
// memory limit, and then compressed every row group on one.
TEST(RowStreamTest, BothOfTheWritersThreadsReadTheStreamUnderTheAppendingLimit) {
  StreamDb db;
  ASSERT_TRUE(db.create_table());
  ASSERT_TRUE(indexer::schema::set_memory_limit(*db.connection, indexer::schema::appending_memory));

  RowPortion portion;
  portion.key = {"rphost_1234", "26010112.log"};
  for (int n = 0; n < static_cast<int>(round::row_group_rows); ++n) stream_row(portion, n);

  round::RowStream stream(round::row_group_rows);
  WatchedStream watched(stream.open());
  // Each thread of the insert takes an array as it starts, the second while
  // the first waits for rows, so more arrays than threads reach both.
  constexpr int arrays = 4;
  const auto inserted = db.insert(stream, &watched.outer, [&] {
    for (int i = 0; i < arrays; ++i) EXPECT_TRUE(stream.add(portion, portion.rows));
  });
  ASSERT_TRUE(inserted) << inserted.error().message;

  auto stored = db.connection->query("SELECT COUNT(*) FROM rows");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->uint64(0, 0), arrays * round::row_group_rows);
  EXPECT_EQ(watched.readers.size(), 2U);
}

}  // namespace
}  // namespace qel_techlog_server
