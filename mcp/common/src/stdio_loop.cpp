#include "qel_mcp_common/stdio_loop.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "request_line.hpp"

namespace qel_mcp_common::stdio {
namespace {

// What the reader hands to the serving thread: a request, or the end of the
// input (with the failure that ended it, if any).
struct Item {
  std::optional<Request> request;
  std::optional<IoError> failure;
};

// The state the reading thread and the serving thread share. The reader may
// outlive serve_lines (it can wait on input that never ends), so it holds
// this by shared pointer and runs handlers only while the loop serves.
class Channel {
 public:
  Channel(const Dispatch& dispatch, std::FILE* out) : dispatch_(dispatch), out_(out) {}

  const Dispatch& dispatch() const { return dispatch_; }

  void push(Item item) {
    {
      std::lock_guard lock(queue_mutex_);
      queue_.push_back(std::move(item));
    }
    queued_.notify_one();
  }

  Item pop() {
    std::unique_lock lock(queue_mutex_);
    queued_.wait(lock, [&] { return !queue_.empty(); });
    Item item = std::move(queue_.front());
    queue_.pop_front();
    return item;
  }

  // One whole line, never interleaved with another.
  std::expected<void, IoError> write(std::string_view line) {
    std::lock_guard lock(out_mutex_);
    for (std::size_t written = 0; written < line.size();) {
      const std::size_t n = std::fwrite(line.data() + written, 1, line.size() - written, out_);
      if (n == 0) return std::unexpected(IoError{"write", std::strerror(errno)});
      written += n;
    }
    if (std::fflush(out_) != 0) return std::unexpected(IoError{"write", std::strerror(errno)});
    return {};
  }

  // Runs `work` unless the loop has ended; false when it has.
  template <typename Work>
  bool while_serving(Work&& work) {
    std::lock_guard lock(serving_mutex_);
    if (stopped_) return false;
    work();
    return true;
  }

  // Waits for the reader to leave a handler it is in.
  void stop() {
    std::lock_guard lock(serving_mutex_);
    stopped_ = true;
  }

  void mark_reader_done() {
    std::lock_guard lock(serving_mutex_);
    reader_done_ = true;
  }

  bool reader_done() {
    std::lock_guard lock(serving_mutex_);
    return reader_done_;
  }

 private:
  const Dispatch dispatch_;
  std::FILE* out_;
  std::mutex queue_mutex_;
  std::condition_variable queued_;
  std::deque<Item> queue_;
  std::mutex out_mutex_;
  std::mutex serving_mutex_;
  bool stopped_ = false;
  bool reader_done_ = false;
};

bool is_answered_at_once(const Dispatch& dispatch, const Request& request) {
  return request.method && dispatch.answered_at_once && dispatch.answered_at_once(*request.method);
}

// False when the loop should read no further.
bool take_line(Channel& channel, const std::string& line) {
  const auto& dispatch = channel.dispatch();
  auto meaning = read_request(line, dispatch.read_options);
  if (meaning.note) diagnostic(dispatch.program, *meaning.note);
  if (!meaning.request) return true;
  if (!is_answered_at_once(dispatch, *meaning.request)) {
    channel.push({.request = std::move(meaning.request), .failure = std::nullopt});
    return true;
  }
  auto written = channel.write(answer(dispatch, *meaning.request));
  if (written) return true;
  channel.push({.request = std::nullopt, .failure = std::move(written.error())});
  return false;
}

void read_input(const std::shared_ptr<Channel>& channel, std::FILE* in) {
  LineReader reader(in);
  for (bool go_on = true; go_on;) {
    auto line = reader.next();
    if (!line || !*line) {
      channel->push({.request = std::nullopt,
                     .failure = line ? std::nullopt : std::optional<IoError>(std::move(line.error()))});
      break;
    }
    const bool serving = channel->while_serving([&] { go_on = take_line(*channel, **line); });
    go_on = go_on && serving;
  }
  channel->mark_reader_done();
}

std::expected<void, IoError> serve_requests(Channel& channel) {
  while (true) {
    Item item = channel.pop();
    if (!item.request) {
      if (item.failure) return std::unexpected(std::move(*item.failure));
      return {};
    }
    if (auto written = channel.write(answer(channel.dispatch(), *item.request)); !written) return written;
  }
}

}  // namespace

std::expected<void, IoError> serve_lines(const Dispatch& dispatch, std::FILE* in, std::FILE* out) {
  auto channel = std::make_shared<Channel>(dispatch, out);
  std::thread reader([channel, in] { read_input(channel, in); });
  auto served = serve_requests(*channel);
  channel->stop();
  // After a failed write the reader may wait for input that never comes; it
  // calls nothing of ours any more and ends with the process.
  if (channel->reader_done()) {
    reader.join();
  } else {
    reader.detach();
  }
  return served;
}

void diagnostic(std::string_view program, std::string_view text) {
  std::string line(program);
  line.append(": ");
  line.append(text);
  line.push_back('\n');
  // Standard error is unbuffered: one write keeps the line whole.
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace qel_mcp_common::stdio
