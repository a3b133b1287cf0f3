/*
 * Gathers log lines into batches and posts each batch once. offer puts a line into the channel
 * without waiting; the shipper's own thread takes it out and posts when the batch is full, on a
 * tick, or at the end. A failed post costs the batch and leaves one line on the error stream.
 */
#include "seq_batcher.hpp"

#include <fmt/format.h>

#include <variant>

#include "qel_platform/thread.hpp"

namespace qel_observability::seq::batcher {

void ErrorLines::write(std::string_view line) {
  // One write of the whole line: an unbuffered error stream would otherwise
  // get the text and its line end separately, between other threads' lines.
  std::string text(line);
  text += '\n';
  const std::lock_guard lock(mutex_);
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  out_.flush();
}

void ErrorLines::write_once(std::atomic<bool>& flag, std::string_view line) {
  // exchange returns the old value, so of several threads arriving together just one writes.
  if (!flag.exchange(true)) write(line);
}

std::string endpoint_of(std::string_view ingest_url) {
  while (ingest_url.ends_with('/')) ingest_url.remove_suffix(1);
  return fmt::format("{}/api/events/raw", ingest_url);
}

void flush_batch(std::vector<std::string>& batch, http::Client& http, const std::string& endpoint,
                 const std::string& api_key, ErrorLines& errors) {
  if (batch.empty()) return;
  const http::Request request{
      .url = endpoint,
      .headers = {{"X-Seq-ApiKey", api_key}, {"Content-Type", "application/vnd.serilog.clef"}},
      .body = fmt::format("{}", fmt::join(batch, "\n")),
  };
  // The body is already built, so the batch can be emptied before the outcome is known. The vector
  // keeps its capacity for the next lines.
  batch.clear();
  const auto status = http.post(request);
  if (!status) {
    errors.write(fmt::format("qel_observability::SeqLayer: HTTP error to Seq endpoint: {} (batch dropped)",
                             status.error().message));
  } else if (*status < 200 || *status > 299) {
    errors.write(
        fmt::format("qel_observability::SeqLayer: Seq returned {} (batch dropped)", http::status_text(*status)));
  }
}

Shipper::Shipper(SeqConfig config, http::Client http, std::ostream& errors, TickSource ticks)
    : config_(std::move(config)), http_(std::move(http)), errors_(errors), ticks_(ticks) {
  thread_ = std::thread([this] {
    qel_platform::thread::name_current_thread("qel-seq-batcher");
    run();
  });
}

Shipper::~Shipper() {
  // run() returns only once the channel is closed and empty, so a join without this would wait
  // forever.
  channel_.close();
  thread_.join();
}

void Shipper::offer(std::string line) {
  // A line offered after the close is dropped without a warning.
  if (channel_.offer(std::move(line)) == LineChannel::Offer::Full) {
    errors_.write_once(warned_full_, "qel_observability::SeqLayer: channel buffer full, events are being dropped");
  }
}

// Ticks that fell due while a batch was being posted are skipped, not made up.
LineChannel::Deadline Shipper::next_deadline(LineChannel::Deadline last) const {
  if (ticks_ == TickSource::Manual) return std::nullopt;
  const auto now = std::chrono::steady_clock::now();
  auto next = (last ? *last : now) + config_.flush_period;
  // With a 2 s period, a last deadline at 10 s and now at 15 s, next is 12 s; the whole periods
  // missed add 2 s and one more adds 2 s, giving 16 s. A zero period would divide by zero, which
  // SeqLayer::create rules out for timer ticks.
  if (next <= now) next += (now - next) / config_.flush_period * config_.flush_period + config_.flush_period;
  return next;
}

void Shipper::run() {
  const std::string endpoint = endpoint_of(config_.ingest_url);
  std::vector<std::string> batch;
  batch.reserve(config_.batch_size);
  LineChannel::Deadline deadline = next_deadline(std::nullopt);
  for (;;) {
    auto received = channel_.receive(deadline);
    if (auto* line = std::get_if<std::string>(&received)) {
      batch.push_back(std::move(*line));
      // A batch size of 0 or 1 posts each line by itself.
      if (batch.size() >= config_.batch_size) flush_batch(batch, http_, endpoint, config_.api_key, errors_);
    } else if (std::holds_alternative<LineChannel::Tick>(received)) {
      flush_batch(batch, http_, endpoint, config_.api_key, errors_);
      // A tick requested through tick() can come before the deadline, and then the schedule stays
      // as it is.
      if (deadline && std::chrono::steady_clock::now() >= *deadline) deadline = next_deadline(deadline);
    } else {
      flush_batch(batch, http_, endpoint, config_.api_key, errors_);
      return;
    }
  }
}

}  // namespace qel_observability::seq::batcher
