// The shipping side of the log-server layer: one thread that gathers CLEF
// lines into batches and posts each batch in one request.
#pragma once

#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "qel_observability/seq.hpp"
#include "seq_channel.hpp"

namespace qel_observability::seq::batcher {

// The shipping's own problems, one line each on the error stream, from any thread.
class ErrorLines {
 public:
  explicit ErrorLines(std::ostream& out) : out_(out) {}
  void write(std::string_view line);
  // Writes the line the first time `flag` is met.
  void write_once(std::atomic<bool>& flag, std::string_view line);

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

// <ingest url without its trailing "/">/api/events/raw
std::string endpoint_of(std::string_view ingest_url);

// Posts the lines joined by line feeds and empties the batch whatever happens.
void flush_batch(std::vector<std::string>& batch, http::Client& http, const std::string& endpoint,
                 const std::string& api_key, ErrorLines& errors);

class Shipper {
 public:
  Shipper(SeqConfig config, http::Client http, std::ostream& errors, TickSource ticks);
  Shipper(const Shipper&) = delete;
  Shipper& operator=(const Shipper&) = delete;
  // Closes the channel and waits for the last batch to be posted.
  ~Shipper();

  // Never waits: a full channel drops the line.
  void offer(std::string line);
  void tick() { channel_.tick(); }

 private:
  void run();
  LineChannel::Deadline next_deadline(LineChannel::Deadline last) const;

  SeqConfig config_;
  http::Client http_;
  ErrorLines errors_;
  TickSource ticks_;
  LineChannel channel_{kChannelCapacity};
  std::atomic<bool> warned_full_{false};
  std::thread thread_;
};

}  // namespace qel_observability::seq::batcher
