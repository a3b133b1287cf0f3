// Shipping of log events to a Seq log server as CLEF lines.
//
// The thread that logs only builds one line and offers it to a bounded
// channel; a shipping thread batches the lines and posts them. Problems of
// the shipping itself go to the error stream only, never into the log.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "qel_base/json.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/clock.hpp"

namespace qel_observability::seq {

namespace batcher {
class Shipper;
}

inline constexpr std::size_t kChannelCapacity = 200;

struct SeqConfig {
  std::string ingest_url;
  std::string api_key;
  std::chrono::milliseconds flush_period{2000};
  std::chrono::milliseconds timeout{5000};  // whole request
  std::size_t batch_size = 50;
};

// Where the flush-period ticks come from: a timer, or only SeqLayer::tick.
enum class TickSource { Timer, Manual };

struct SeqOptions {
  std::shared_ptr<qel_platform::Clock> clock;  // null: the system clock; stamps "@t"
  std::ostream* error_stream = nullptr;        // null: std::cerr
  TickSource ticks = TickSource::Timer;
};

// Every record carries these members.
using Properties = std::map<std::string, qel_base::json::Value>;

class SeqLayer : public Layer {
 public:
  // Null when the HTTP client cannot be built or the flush period is zero.
  static std::shared_ptr<SeqLayer> create(SeqConfig config, SeqOptions options = {});

  SeqLayer(const SeqLayer&) = delete;
  SeqLayer& operator=(const SeqLayer&) = delete;
  // Closes the channel; the shipping thread posts what it holds and ends.
  ~SeqLayer() override;

  // Before the layer is installed: adds a text member to every record.
  SeqLayer& with_property(std::string_view key, std::string_view value);

  void on_event(const Event& event) override;

  // One flush-period tick: the shipping thread posts a non-empty batch.
  void tick();

 private:
  SeqLayer(std::unique_ptr<batcher::Shipper> shipper, std::shared_ptr<qel_platform::Clock> clock);

  std::unique_ptr<batcher::Shipper> shipper_;
  std::shared_ptr<qel_platform::Clock> clock_;
  Properties properties_;
};

// QEL_SEQ_INGEST_URL and QEL_SEQ_API_KEY, both set and not empty; else null.
std::shared_ptr<SeqLayer> config_from_env();

}  // namespace qel_observability::seq
