/*
 * Answers the page's request for a digest of the program's own logs. The profile is loaded first,
 * for a limited time, so that its hosts are known to the masking; then build_digest reads the log
 * folder with a mask taken from the shared registry. The registry's generation number goes along,
 * which lets build_digest notice that the masks changed while it was reading.
 */
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/command_bodies.hpp"
#include "qel_desktop/log_digest.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_core/anonymizer/apply_masks_text.hpp"
#include "qel_exec_core/profile_mcp/snapshot.hpp"
#include "qel_observability/file.hpp"
#include "qel_observability/log.hpp"
#include "qel_observability/log_digest_support.hpp"

namespace qel_desktop::commands {
namespace {

namespace log = qel_observability;
namespace mask_registry = qel_exec_core::anonymizer::adapter_log_mask;
using namespace boost::asio::experimental::awaitable_operators;
constexpr std::string_view kTarget = "qel::logs";
constexpr auto kProfileWait = std::chrono::milliseconds(1500);

// Loading the profile registers its hosts and addresses with the masking;
// a busy database must not hold up the log screen for long.
boost::asio::awaitable<void> prime_masking(CommandContext& c) {
  const auto started = c.shell.clock->steady_now();
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, kProfileWait);
  // Whichever side finishes first cancels the other: index 0 holds the result of the profile read,
  // index 1 means that the 1500 ms ran out.
  auto outcome = co_await (qel_exec_core::profile_mcp::read_snapshot(*c.shell.db) || timer.async_wait(boost::asio::use_awaitable));
  const bool busy = outcome.index() == 1;
  // The busy test has to come first, since std::get<0> throws when the timer has won. Both
  // outcomes are only logged, and the digest goes on without a fresh profile.
  if (busy || !std::get<0>(outcome)) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(c.shell.clock->steady_now() - started).count();
    log::warn(kTarget, "program log profile unavailable; continuing without profile", {{"duration_ms", ms}, {"busy", busy}});
  }
}

// Takes the registry's present masker once and keeps it in the returned function, so text masked
// through one such function gets one set of masks even if the registry is updated meanwhile.
log_digest::Mask current_mask() {
  auto remasker = mask_registry::registry().current();
  return [remasker](std::string_view text) {
    return qel_exec_core::anonymizer::apply_masks::mask_text(remasker.get(), text);
  };
}

}  // namespace

boost::asio::awaitable<CommandResult> program_log_digest(CommandContext& c) {
  const auto dir = qel_observability::file::log_dir();
  if (!dir) co_return std::unexpected(std::string("Не удалось определить папку журнала программы"));
  co_await prime_masking(c);
  // The files are read on a thread of the pool; the digest blocks nothing
  // else of the window.
  const log_digest::DigestInputs inputs{
      .log_dir = *dir,
      .clock = *c.shell.clock,
      .current_mask = current_mask,
      .mask_generation = [] { return mask_registry::registry().generation(); },
  };
  std::expected<qel_observability::log_digest::LogDigest, std::string> digest;
  // Failed reads come back in the result; this catch is for what is thrown. The exception's text
  // goes neither to the log nor to the page.
  try {
    digest = log_digest::build_digest(inputs);
  } catch (const std::exception&) {
    log::warn(kTarget, "program log digest worker failed");
    co_return std::unexpected(std::string("Не удалось подготовить журнал программы"));
  }
  if (!digest) co_return std::unexpected(std::move(digest.error()));
  // Goes through text: the digest's JSON is dumped and parsed again to become the Value that a
  // command returns.
  co_return qel_base::json::Value::parse(qel_observability::log_digest::to_json(*digest).dump());
}

}  // namespace qel_desktop::commands
