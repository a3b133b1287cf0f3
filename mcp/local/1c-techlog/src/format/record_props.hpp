// The properties of one record in one flat text: reused from record to
// record, so that a record in steady state costs no allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_techlog_server::format::parser {

// Sorted by name after `finish`; a name repeated in the record is kept as
// "name#2", "name#3", ... in the order its values came.
class RecordProps {
  struct Entry {
    std::size_t key_at = 0;
    std::size_t key_size = 0;
    std::size_t value_at = 0;
    std::size_t value_size = 0;
    std::uint64_t key_head = 0;  // the key's first eight bytes, in order when compared as a number
    bool drops = false;          // holds bytes given to `drop`
  };
  struct Order {
    std::uint64_t head = 0;
    std::size_t index = 0;
  };
  // The entries of a record. Adding one is a few stores, inlined into the
  // tokenizer; its storage grows apart and is kept from record to record.
  class EntryList {
   public:
    void clear() { size_ = 0; }
    [[gnu::always_inline]] void push_back(const Entry& entry) {
      if (size_ == storage_.size()) [[unlikely]] grow();
      storage_[size_++] = entry;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void resize(std::size_t size) {
      if (size > storage_.size()) storage_.resize(size);
      size_ = size;
    }
    Entry& operator[](std::size_t index) { return storage_[index]; }
    const Entry& operator[](std::size_t index) const { return storage_[index]; }
    Entry& back() { return storage_[size_ - 1]; }
    const Entry& back() const { return storage_[size_ - 1]; }
    Entry* begin() { return storage_.data(); }
    Entry* end() { return storage_.data() + size_; }
    const Entry* begin() const { return storage_.data(); }
    const Entry* end() const { return storage_.data() + size_; }
    void swap(EntryList& other) noexcept {
      storage_.swap(other.storage_);
      std::swap(size_, other.size_);
    }

   private:
    [[gnu::noinline]] void grow() { storage_.resize(std::max<std::size_t>(32, 2 * storage_.size())); }

    std::vector<Entry> storage_;  // its size is the room, `size_` the entries in use
    std::size_t size_ = 0;
  };
  // The packed names of a record in its order, and the same sorted.
  struct KnownOrder {
    std::vector<std::uint64_t> given;
    std::vector<std::uint64_t> sorted;
  };

 public:
  using Item = std::pair<std::string_view, std::string_view>;

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Item;

    Iterator() = default;
    Iterator(const RecordProps* props, std::size_t index) : props_(props), index_(index) {}
    Item operator*() const { return props_->item(index_); }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      auto before = *this;
      ++index_;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }

   private:
    const RecordProps* props_ = nullptr;
    std::size_t index_ = 0;
  };

  void clear() {
    text_.clear();
    entries_.clear();
    dropped_.clear();
  }
  void add(std::string_view key, std::string_view value);
  // A value built from pieces: `open`, `append` the pieces, `close`.
  void open(std::string_view key);
  void append(std::string_view piece) { text_.append(piece); }
  void append(char c) { text_.push_back(c); }
  std::string_view open_value() const;
  void close();
  // Properties named in place: offsets count from the first byte of the
  // property text that `keep` then copies once for all of them, leaving out
  // the bytes given to `drop` (the second quote of each doubled pair) from
  // the values marked with `drops`. A record's properties come either this
  // way or by `add` and `open`.
  void add_span(std::size_t key_at, std::size_t key_size, std::size_t value_at, std::size_t value_size,
                bool drops = false) {
    entries_.push_back(Entry{key_at, key_size, value_at, value_size, 0, drops});
  }
  void drop(std::size_t at) { dropped_.push_back(at); }
  void keep(std::string_view text);
  // Sorts by name and numbers repeated names.
  void finish();

  std::optional<std::string_view> find(std::string_view key) const;
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  Item item(std::size_t index) const;
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, entries_.size()}; }

 private:
  std::string_view key_of(const Entry& entry) const { return {text_.data() + entry.key_at, entry.key_size}; }
  std::string_view value_of(const Entry& entry) const { return {text_.data() + entry.value_at, entry.value_size}; }
  bool before(const Order& a, const Order& b) const;
  // Whether the names differed in their first seven bytes, so that none repeats.
  bool sort_by_name();
  void number_repeats();
  // The sorted packed names: of a record named alike lately, or sorted now.
  // `hash`: of the packed names in record order.
  const std::vector<std::uint64_t>& sorted_packed(std::uint64_t hash);
  // Gives the next drop not yet applied.
  std::size_t leave_out_drops(Entry& entry, std::size_t next);

  std::string text_;
  EntryList entries_;
  std::vector<std::size_t> dropped_;  // ascending
  static constexpr std::size_t kPackedAtMost = 256;  // indexes that fit the low byte
  std::vector<std::uint64_t> packed_;                // storage reused by every sort
  // Records of one kind name their properties alike and in one order, so
  // the sorts of the last few kinds are kept, found by the names' hash.
  static constexpr unsigned kKnownOrderBits = 3;
  std::array<KnownOrder, std::size_t{1} << kKnownOrderBits> known_;
  std::vector<Order> order_;
  EntryList sorted_;
};

}  // namespace qel_techlog_server::format::parser
