#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <algorithm>
#include <chrono>
#include <iterator>

#include "mcp_host/host_parts.hpp"
#include "mcp_host/line_reader.hpp"
#include "mcp_host/waiting_lines.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/host_heading.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"
#include "qel_exec_core/mcp_host/stderr_text.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::mcp_host::detail {

namespace log = qel_observability;

namespace {

namespace unicode = qel_base::unicode;

// A line is masked whole up to this length, so that a secret it quotes
// never falls apart at a cut; only a runaway longer one is read in pieces,
// each masked alone.
constexpr std::size_t kMaxHeldLine = std::size_t{1} << 20;
// A log line needs no more: a longer masked line is relayed in slices.
constexpr std::size_t kMaxLogged = std::size_t{64} << 10;
constexpr std::size_t kTailChars = 500;

void keep(StderrTail& tail, std::string line) {
  line.shrink_to_fit();  // cut from a slice that may be far longer
  std::lock_guard lock(tail.mutex);
  while (tail.lines.size() >= StderrTail::kLines) tail.lines.pop_front();
  tail.lines.push_back(std::move(line));
}

// The end of the slice that starts at `from`: at most kMaxLogged bytes, never
// inside a character.
std::size_t slice_end(std::string_view text, std::size_t from) {
  std::size_t end = from + kMaxLogged;
  if (end >= text.size()) return text.size();
  while (end > from && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end == from ? from + kMaxLogged : end;
}

// Logged at the level the line names, in slices, and kept for the tail.
void relay_masked(StderrTail& tail, const std::string& masked) {
  if (unicode::trim(masked).empty()) return;
  const log::Level level = stderr_line_level(masked);
  for (std::size_t from = 0; from < masked.size();) {
    const std::size_t end = slice_end(masked, from);
    log::log(level, "mcp.subprocess", std::string_view(masked).substr(from, end - from));
    from = end;
  }
  keep(tail, cut_at_word_boundary(masked, kTailChars));
}

// A line masked after the heading it stands under, as the masks read it in
// the whole file; masked alone where the mask joined the two.
std::string masked_under(const TextMask& mask, std::string_view heading, std::string_view line) {
  if (heading.empty()) return log_text(mask, line);
  std::string text(heading);
  text += '\n';
  text += line;
  std::string masked = log_text(mask, text);
  const std::size_t end = masked.find('\n');
  if (end == std::string::npos || masked.find('\n', end + 1) != std::string::npos) return log_text(mask, line);
  return masked.substr(end + 1);
}

// Masked whatever the level, because the masked line is also kept; read
// first as the text it is (UTF-16 from a Windows program, UTF-8, else
// Windows-1251), so that the mask sees the secret's characters.
void relay(StderrTail& tail, const std::string& bytes, const TextMask& mask, std::string_view heading) {
  relay_masked(tail, masked_line(bytes, [&mask, heading](std::string_view text) { return masked_under(mask, heading, text); }));
}

// How long a dump's lines wait for the next one before they are relayed:
// a program writes a dump's lines one after another.
constexpr std::chrono::milliseconds kDumpQuietTime{200};
// How long a line is held at most, however fast the next ones come: a slow
// dump must not keep the log back. A secret the lines held so far cut is
// hidden without the rest of the dump (each line's mask hides what of a
// secret it begins or ends), so a dump may be relayed in pieces.
constexpr std::chrono::milliseconds kLongestHold{500};
// However long it waited for the answers on their way and then as a
// dump's, a line reaches the logs this soon after it was read.
constexpr std::chrono::seconds kLatestRelay{1};

// The lines of a dump read so far, held until the dump ends so that they
// are masked together: a secret its lines split is whole only in them all.
// The reader and the watch of its quiet time run on the reader's strand,
// so they never touch it at once.
struct HeldDump {
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  qel_exec_proto::Timer::TimePoint held_from{};
  qel_exec_proto::Timer::TimePoint quiet_from{};
  // When the first held line was read, plus kLatestRelay.
  qel_exec_proto::Timer::TimePoint due{};
  // The last line relayed that is a dump's by itself, as read.
  std::string before;
  // Where the bodies of the stream's last dump line began: the dump's short
  // last line may come after the rest has been relayed, or after a line of
  // another kind.
  std::optional<std::size_t> dump_at;
  // The private key's block the stream is in, and whether the held lines
  // are its: they are held to its end within the second, and relayed
  // hidden whole; a block the second cut is hidden in runs.
  PrivateKeyBlock key;
  bool key_run = false;
  // The heading of a file that lists hosts the stream's lines are under.
  anonymizer::HostHeading heading;
  bool watched = false;
  // Ends the watch when the stream ends: nothing is left for it to relay.
  boost::asio::cancellation_signal stop;
};

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t from = 0; from <= text.size();) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    lines.emplace_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// The lines masked as one text after the line `before`, that line left out
// of what comes back; masked without it when the mask joined it to them.
std::vector<std::string> masked_after(const std::string& before, const std::vector<std::string>& lines,
                                      const TextMask& mask) {
  const auto hides = [&mask](std::string_view t) { return log_text(mask, t); };
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  text.pop_back();
  if (!before.empty()) {
    std::vector<std::string> masked = lines_of(masked_line(before + "\n" + text, hides));
    if (masked.size() == lines.size() + 1) {
      masked.erase(masked.begin());
      return masked;
    }
  }
  // A hidden text may take line breaks along (a private key's block is one
  // placeholder): its lines are relayed as the mask left them, since each
  // line masked alone would show the block's body.
  return lines_of(masked_line(text, hides));
}

// The line a run of held lines is masked after: the dump line relayed
// before them where they go on its dump, since the secret a line begins is
// whole only with the line before; else a copy of their first line where
// that is a dump's by itself, since one line of "xxd -p" or base64 is no
// dump to the mask; else none.
std::string context_of(const std::string& before, const std::vector<std::string>& lines) {
  if (!before.empty() && anonymizer::remasker::dump_goes_on(before, lines.front())) return before;
  return is_dump_piece(lines.front()) ? lines.front() : std::string();
}

// Lines held as a dump's, masked as one text and relayed line by line.
void relay_run(StderrTail& tail, std::string& before, std::vector<std::string>& lines, const TextMask& mask) {
  if (lines.empty()) return;
  for (const std::string& line : masked_after(context_of(before, lines), lines, mask)) relay_masked(tail, line);
  for (const std::string& line : lines) {
    if (is_dump_piece(line)) before = line;
  }
  lines.clear();
}

// The held lines, in runs that each end at a line that is no dump's by
// itself (a dump's short last line, or one of the server's own words held
// after a dump): another dump's lines after it are masked after the dump
// line before it, not after it.
void relay_held(StderrTail& tail, HeldDump& held, const TextMask& mask) {
  if (held.key_run) {
    for (const std::string& line : hidden_key_lines(held.lines, [&mask](std::string_view t) { return log_text(mask, t); })) {
      relay_masked(tail, line);
    }
    held.key_run = held.key.is_open();
    held.lines.clear();
    held.bytes = 0;
    return;
  }
  std::vector<std::string> run;
  for (std::string& line : held.lines) {
    const bool ends_run = !is_dump_piece(line);
    run.push_back(std::move(line));
    if (ends_run) relay_run(tail, held.before, run, mask);
  }
  relay_run(tail, held.before, run, mask);
  held.lines.clear();
  held.bytes = 0;
}

// The held lines of a block: its own hidden, the last `after` of them
// (blank ones, those past its body, which only its END makes its own)
// relayed as written.
void relay_block_before(StderrTail& tail, HeldDump& held, const TextMask& mask, std::size_t after) {
  after = std::min(after, held.lines.size());
  std::vector<std::string> left(std::make_move_iterator(held.lines.end() - static_cast<std::ptrdiff_t>(after)),
                                std::make_move_iterator(held.lines.end()));
  held.lines.resize(held.lines.size() - after);
  relay_held(tail, held, mask);
  for (const std::string& line : left) relay(tail, line, mask, "");
}

// Relays the held lines once none has come for the quiet time, or once the
// first has been held as long as any may be.
boost::asio::awaitable<void> watch_quiet(std::shared_ptr<HeldDump> held, std::shared_ptr<qel_exec_proto::Timer> timer,
                                         std::shared_ptr<StderrTail> tail, TextMask mask) {
  while (!held->lines.empty()) {
    const auto deadline =
        held->key_run ? held->due : std::min({held->quiet_from + kDumpQuietTime, held->held_from + kLongestHold, held->due});
    if (timer->now() >= deadline) {
      relay_held(*tail, *held, mask);
      break;
    }
    co_await timer->wait_until(deadline);
  }
  held->watched = false;
}

// Holds a dump's line, its quiet time watched; a dump past the longest
// line is masked in pieces of that size, as such a line is.
boost::asio::awaitable<void> hold(std::shared_ptr<HeldDump> held, std::string line, qel_exec_proto::Timer::TimePoint read_at,
                                  const std::shared_ptr<qel_exec_proto::Timer>& timer, const std::shared_ptr<StderrTail>& tail,
                                  const TextMask& mask) {
  if (held->bytes + line.size() > kMaxHeldLine) relay_held(*tail, *held, mask);
  if (held->lines.empty()) {
    held->held_from = timer->now();
    held->due = read_at + kLatestRelay;
  }
  held->bytes += line.size() + 1;
  held->lines.push_back(std::move(line));
  held->quiet_from = timer->now();
  if (held->watched) co_return;
  held->watched = true;
  boost::asio::co_spawn(co_await boost::asio::this_coro::executor, watch_quiet(held, timer, tail, mask),
                        boost::asio::bind_cancellation_slot(held->stop.slot(), boost::asio::detached));
}

// A line read: held as a private key's or a dump's, or relayed with the
// lines held before it.
boost::asio::awaitable<void> take(std::shared_ptr<HeldDump> held, Line read, qel_exec_proto::Timer::TimePoint read_at,
                                  const std::shared_ptr<qel_exec_proto::Timer>& timer, const std::shared_ptr<StderrTail>& tail,
                                  const TextMask& mask) {
  const std::string reading = line_reading(read.text);
  const std::string heading(held->heading.above(reading));
  held->heading.read(reading);
  switch (held->key.read(read.text)) {
    case KeyLine::Opens:
      relay_block_before(*tail, *held, mask, held->key.left_behind());
      held->key_run = true;
      [[fallthrough]];
    case KeyLine::Inside:
      co_await hold(held, std::move(read.text), read_at, timer, tail, mask);
      co_return;
    case KeyLine::Closes:
      held->lines.push_back(std::move(read.text));
      relay_held(*tail, *held, mask);
      co_return;
    case KeyLine::Breaks:
      relay_block_before(*tail, *held, mask, held->key.left_behind());
      break;
    case KeyLine::Outside:
      break;
  }
  const auto piece = read.cut ? std::nullopt : dump_piece_at(read.text, held->dump_at);
  if (piece) {
    held->dump_at = piece;
    co_await hold(held, std::move(read.text), read_at, timer, tail, mask);
    co_return;
  }
  relay_held(*tail, *held, mask);
  relay(*tail, read.text, mask, heading);
}

// The line as the error stream takes it once it has waited its turn.
auto taking(std::shared_ptr<HeldDump> held, std::shared_ptr<qel_exec_proto::Timer> timer, std::shared_ptr<StderrTail> tail,
            TextMask mask) {
  return [held = std::move(held), timer = std::move(timer), tail = std::move(tail), mask = std::move(mask)](
             Line line, qel_exec_proto::Timer::TimePoint read_at) { return take(held, std::move(line), read_at, timer, tail, mask); };
}

}  // namespace

// Reading goes on whatever the bytes: a child must never stall on a full
// error pipe that nobody drains.
boost::asio::awaitable<void> read_stderr(qel_platform::process::AsyncPipe pipe, std::shared_ptr<StderrTail> tail,
                                         TextMask mask, std::shared_ptr<qel_exec_proto::Timer> timer) {
  LineReader reader(pipe, kMaxHeldLine);
  auto held = std::make_shared<HeldDump>();
  auto waiting = std::make_shared<WaitingLines<Line>>(kMaxHeldLine);
  const auto take_line = taking(held, timer, tail, mask);
  const auto executor = co_await boost::asio::this_coro::executor;
  for (;;) {
    auto line = co_await reader.next();
    if (!line || !*line) {
      while (auto left = waiting->next()) co_await take_line(std::move(left->item), left->read_at);
      // A block the stream's end left open ends before its pending lines.
      relay_block_before(*tail, *held, mask, held->key_run && held->key.is_open() ? held->key.pending() : 0);
      held->stop.emit(boost::asio::cancellation_type::terminal);
      if (!line && line.error() != std::errc::operation_canceled) {
        log::error("qel_exec_core::mcp_host", "MCP stderr read error", {{"error", os_error_text(line.error())}});
      }
      co_return;
    }
    const auto read_at = timer->now();
    const std::size_t bytes = (**line).text.size();
    if (!waits_its_turn(waiting, **line, bytes, read_at, timer, take_line, executor)) {
      co_await take_line(std::move(**line), read_at);
    }
  }
}

}  // namespace qel_exec_core::mcp_host::detail
