#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "qel_observability/nonblocking.hpp"

namespace qel_observability {
namespace {

// Records lines; while held, the first write signals and waits for release.
class HeldSink final : public file::LineSink {
 public:
  void write(std::string_view line) override {
    std::unique_lock lock(mutex_);
    if (!signalled_) {
      signalled_ = true;
      entered_.set_value();
    }
    released_cv_.wait(lock, [this] { return released_; });
    lines_.emplace_back(line);
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    released_cv_.notify_all();
  }
  std::future<void> entered() { return entered_.get_future(); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  bool signalled_ = false;
  std::promise<void> entered_;
  std::vector<std::string> lines_;
};

TEST(NonBlockingWriter, DropsLinesWhileTheQueueIsFull) {
  auto sink = std::make_unique<HeldSink>();
  HeldSink& held = *sink;
  auto entered = held.entered();
  NonBlockingWriter writer(std::move(sink), 2);
  writer.write("a\n");
  entered.wait();  // the writer thread holds "a"; the queue is empty
  writer.write("b\n");
  writer.write("c\n");
  writer.write("d\n");
  held.release();
  writer.flush();
  writer.write("e\n");
  writer.flush();
  EXPECT_EQ(held.lines(), (std::vector<std::string>{"a\n", "b\n", "c\n", "e\n"}));
  EXPECT_EQ(writer.dropped(), 1u);
}

TEST(NonBlockingWriter, ShutdownWritesEverythingQueuedThenDrops) {
  auto sink = std::make_unique<HeldSink>();
  HeldSink& held = *sink;
  held.release();
  NonBlockingWriter writer(std::move(sink));
  for (int i = 0; i < 100; ++i) writer.write(std::to_string(i) + "\n");
  writer.shutdown();
  writer.write("late\n");
  writer.flush();
  EXPECT_EQ(held.lines().size(), 100u);
  EXPECT_EQ(held.lines().back(), "99\n");
  EXPECT_EQ(writer.dropped(), 1u);
}

}  // namespace
}  // namespace qel_observability
