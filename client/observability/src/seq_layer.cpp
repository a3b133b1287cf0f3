/*
 * Connects the log-server layer's parts: an event is turned into a line on the thread that logs
 * and offered to the shipper, which posts it from its own thread. Creation gives null when the
 * settings or the HTTP client do not allow shipping.
 */
#include <iostream>

#include "http_env.hpp"
#include "qel_observability/seq.hpp"
#include "seq_batcher.hpp"
#include "seq_clef.hpp"

namespace qel_observability::seq {

SeqLayer::SeqLayer(std::unique_ptr<batcher::Shipper> shipper, std::shared_ptr<qel_platform::Clock> clock)
    : shipper_(std::move(shipper)), clock_(std::move(clock)) {}

// Defined here because deleting the shipper needs its complete type.
SeqLayer::~SeqLayer() = default;

std::shared_ptr<SeqLayer> SeqLayer::create(SeqConfig config, SeqOptions options) {
  std::ostream& errors = options.error_stream != nullptr ? *options.error_stream : std::cerr;
  // The timer's deadlines divide by the period, while manual ticks never compute one.
  if (options.ticks == TickSource::Timer && config.flush_period <= std::chrono::milliseconds::zero()) {
    errors << "`period` must be non-zero.\n";
    return nullptr;
  }
  // The timeout is read before config is moved into the shipper.
  auto http = http::Client::create({.connect = config.timeout, .whole_request = config.timeout});
  if (!http) return nullptr;
  auto shipper = std::make_unique<batcher::Shipper>(std::move(config), std::move(*http), errors, options.ticks);
  auto clock = options.clock ? std::move(options.clock) : qel_platform::system_clock();
  return std::shared_ptr<SeqLayer>(new SeqLayer(std::move(shipper), std::move(clock)));
}

// on_event reads the properties without a lock, so set them before other threads log.
SeqLayer& SeqLayer::with_property(std::string_view key, std::string_view value) {
  properties_[std::string(key)] = std::string(value);
  return *this;
}

void SeqLayer::on_event(const Event& event) {
  shipper_->offer(clef_line(event, properties_, clock_->now()));
}

void SeqLayer::tick() { shipper_->tick(); }

std::shared_ptr<SeqLayer> config_from_env() {
  const auto url = read_env_text("QEL_SEQ_INGEST_URL");
  const auto key = read_env_text("QEL_SEQ_API_KEY");
  if (!url || url->empty() || !key || key->empty()) return nullptr;
  return SeqLayer::create(SeqConfig{.ingest_url = std::string(*url), .api_key = std::string(*key)});
}

}  // namespace qel_observability::seq
