// The log files' layer: one JSON object per event on one line.
#pragma once

#include <memory>
#include <string>

#include "qel_observability/file.hpp"
#include "qel_observability/log.hpp"

namespace qel_observability {

class FileLayer final : public Layer {
 public:
  explicit FileLayer(std::shared_ptr<file::LineSink> sink);

  void on_event(const Event& event) override;
  void flush() override;

  // {"timestamp":…,"level":…,"fields":{"message":…,…},"target":…[,"span":{…},"spans":[…]]}
  // followed by a line feed. Values of sensitive fields are written as "***",
  // or as the hidden secret where the masking before it wrote that.
  static std::string format_line(const Event& event);

 private:
  std::shared_ptr<file::LineSink> sink_;
};

}  // namespace qel_observability
