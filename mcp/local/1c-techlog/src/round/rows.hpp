// A portion of one file's records as rows of techlog_events, built apart
// from the database: the texts of all rows live in one buffer that serves
// portion after portion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/file_key.hpp"
#include "format/parser.hpp"
#include "indexer/duckdb/result.hpp"

namespace qel_techlog_server::round {

// A text of a row: where it lies in the portion's buffer.
struct RowText {
  std::size_t begin = 0;
  std::size_t size = 0;
};

struct EventRow {
  indexer::duckdb::Timestamp datetime;
  std::uint64_t duration_us = 0;
  RowText event_name;
  RowText level;
  RowText props;
  RowText positional_tokens;
  std::optional<RowText> session_id;
  std::optional<RowText> connect_id;
  std::uint64_t next_offset = 0;  // the file offset after the record
  std::size_t text_end = 0;       // where the row's texts end in the buffer
};

struct RowPortion {
  format::stream::FileKey key;
  std::string text;
  std::vector<EventRow> rows;

  // Bytes of text the rows hold; they lie one after another.
  static std::size_t text_bytes(std::span<const EventRow> rows) {
    return rows.empty() ? 0 : rows.back().text_end - rows.front().event_name.begin;
  }

  std::string_view view(RowText part) const { return std::string_view(text).substr(part.begin, part.size); }
  std::optional<std::string_view> view(const std::optional<RowText>& part) const {
    if (!part) return std::nullopt;
    return view(*part);
  }
  // The file offset after the last row; not for an empty portion.
  std::uint64_t end_offset() const { return rows.back().next_offset; }
  // Empty, keeping the storage.
  void clear();
  // The record's row; `next_offset` is the file offset after it.
  void add(const format::parser::TechlogRecord& record, std::uint64_t next_offset);
};

}  // namespace qel_techlog_server::round
