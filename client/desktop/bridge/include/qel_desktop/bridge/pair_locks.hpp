// One call at a time per (server, infobase), first come first served. An
// entry lives while someone holds or waits for it, so the table stays as
// small as the calls in flight.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace qel_desktop::bridge {

class PairLocks {
 public:
  using Key = std::pair<std::string, std::string>;  // server id, infobase id
  struct Entry;

  // Held until dropped; dropping it lets the next waiter in.
  class Held {
   public:
    Held(Held&& other) noexcept;
    Held& operator=(Held&&) = delete;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held();

   private:
    friend class PairLocks;
    Held(PairLocks* owner, Key key, std::shared_ptr<Entry> entry);
    PairLocks* owner_;
    Key key_;
    std::shared_ptr<Entry> entry_;
  };

  // Waits for the pair's turn; a cancelled wait throws and holds nothing.
  boost::asio::awaitable<Held> acquire(Key key);
  std::size_t size() const;

 private:
  std::shared_ptr<Entry> join(const Key& key, const boost::asio::any_io_executor& executor);
  void leave(const Key& key);

  mutable std::mutex lock_;  // held for one table operation only
  std::map<Key, std::shared_ptr<Entry>> entries_;
};

}  // namespace qel_desktop::bridge
