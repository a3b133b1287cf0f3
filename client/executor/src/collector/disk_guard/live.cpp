// The guard's operations against the machine, the profile, "1d-er" and the
// collector thread.
#include "qel_executor/collector/disk_guard/live.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/profile_mcp/snapshot.hpp"
#include "qel_executor/collector/remote_disk/remote_disk.hpp"
#include "qel_metrics_store/size_limit.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::disk_guard::live {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using qel_exec_core::local_host::LocalHost;

constexpr std::string_view kTarget = "qel::collector::disk_guard";
// Longest wait for the collector's reply in shrink_own_store. The timeout text there spells out
// two minutes, so the two have to change together.
constexpr std::chrono::seconds kShrinkLimit{120};

// Text made up only of spaces, tabs and line breaks gives an empty string, which text_field then
// treats as absent.
std::string trimmed_lower(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return qel_base::unicode::to_lower(text.substr(first, last - first + 1));
}

// A missing key, a value that is not a string and a blank string all come back as none, so callers
// have one case to test. For example, "  SRV01 " is returned as "srv01".
std::optional<std::string> text_field(const Json& extra, std::string_view key) {
  const auto it = extra.find(key);
  if (it == extra.end() || !it->is_string()) return std::nullopt;
  std::string value = trimmed_lower(it->get_ref<const std::string&>());
  if (value.empty()) return std::nullopt;
  return value;
}

// Square brackets are cut off first, so "[::1]" parses as an IPv6 address. The error_code overload
// makes an ordinary host name answer false instead of throwing.
bool is_ip_literal(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code error;
  (void)boost::asio::ip::make_address(std::string(host), error);
  return !error;
}

// Brings a mount point to one form for comparison: "C:\" and "c:/" both become "c:". The root "/"
// becomes an empty string.
std::string without_trailing_separators(std::string_view text) {
  while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// How many leading components of `path` the mount point covers; none when
// it is not a leading part.
std::optional<std::size_t> covered(const fs::path& mount, const fs::path& path) {
  // Compares whole path components, not characters, so "/data" does not cover "/database". For the
  // store "/var/lib/qel", the mount "/" gives 1 and "/var" gives 2.
  auto m = mount.begin();
  auto p = path.begin();
  std::size_t n = 0;
  for (; m != mount.end(); ++m, ++p, ++n) {
    if (m->empty()) continue;  // a trailing separator
    if (p == path.end() || *m != *p) return std::nullopt;
  }
  return n;
}

qel_observability::DebugText optional_bool(std::optional<bool> value) {
  if (!value) return {"None"};
  return {*value ? "Some(true)" : "Some(false)"};
}

}  // namespace

// The sender gets no sign of a refused push. The request is lost and the log line is its one
// trace.
void send_request(RequestQueue& queue, GuardRequest request) {
  if (queue.push(std::move(request))) return;
  qel_observability::warn(kTarget, "disk guard: collector gone; request dropped");
}

// The cell holds one current sample, which may belong to another key. Such a sample counts as
// absent, so figures of a different techlog are not used by mistake.
std::optional<remote_disk::TechlogDiskSample> current_sample(const remote_disk::SampleCell& cell, std::string_view key) {
  auto sample = cell.current();
  if (!sample || sample->key != key) return std::nullopt;
  return sample;
}

// Three answers: true for this machine, false for another one, none when the profile cannot settle
// it. An address or name match wins first. Failing that, a known os_hostname that did not match
// means remote, and so does an IP literal that did not match. A bare host name in ssh_host with no
// os_hostname stays undecided, since it may still resolve to this machine.
std::optional<bool> decide_local(const Json& extra, const LocalHost& host) {
  if (!extra.is_object()) return std::nullopt;
  // A missing server_os compares unequal to "windows", so the address is then read from ssh_host.
  const bool windows = text_field(extra, "server_os") == "windows";
  const auto address = text_field(extra, windows ? "winrm_host" : "ssh_host");
  const auto os_hostname = text_field(extra, "os_hostname");
  if (address && qel_exec_core::local_host::is_local_address(host, *address)) return true;
  if (os_hostname && qel_exec_core::local_host::is_local_name(host, *os_hostname)) return true;
  if (os_hostname) return false;
  if (address && is_ip_literal(*address)) return false;
  return std::nullopt;
}

// Picks the mount that covers the most leading components of the store path. With "/" and "/var"
// mounted, a store in "/var/lib/qel" gets "/var" (depth 2 over 1). On equal depth the later entry
// in the list wins. None means that no listed volume covers the path.
std::optional<std::string> store_mountpoint(const fs::path& store, const std::vector<qel_platform::MountedVolume>& volumes) {
  std::optional<std::string> best;
  std::size_t best_depth = 0;
  for (const auto& volume : volumes) {
    const auto depth = covered(volume.mount_point, store);
    if (depth && (!best || *depth >= best_depth)) {
      best = volume.mount_point.string();
      best_depth = *depth;
    }
  }
  return best;
}

// The order of the checks matters: a techlog on another machine is a definite false even if the
// store's mount is unknown, while an unknown machine or mount gives none, not false. Callers must
// keep none apart from false, because own_store_line reports them differently.
std::optional<bool> same_volume(std::optional<bool> local, const std::optional<std::string>& store_mount,
                                std::string_view techlog_mount) {
  if (!local) return std::nullopt;
  if (!*local) return false;
  if (!store_mount) return std::nullopt;
  return without_trailing_separators(*store_mount) == without_trailing_separators(techlog_mount);
}

// A failed read is logged here and returned as none, so callers have no error to pass on.
asio::awaitable<std::optional<qel_exec_core::db::profile::ProfileRow>> Live::read_profile() {
  auto read = co_await qel_exec_core::profile_mcp::read_snapshot(*deps_.db);
  if (!read) {
    qel_observability::warn(kTarget, "disk guard: profile not read", {{"error", qel_exec_core::db::to_string(read.error())}});
    co_return std::nullopt;
  }
  co_return std::move(read->profile);
}

// The key is taken by value because the coroutine suspends while reading the profile and a view
// could dangle by then. The sample is looked up first, which spares the profile read when there is
// nothing to compare with, and that same sample is used after the read.
asio::awaitable<std::optional<bool>> Live::store_volume_check(std::string key) {
  const auto sample = current_sample(*deps_.samples, key);
  if (!sample) co_return std::nullopt;
  const auto profile = co_await read_profile();
  if (!profile) co_return std::nullopt;
  const auto local = decide_local(profile->extra, deps_.local_host());
  const auto volumes = deps_.volumes();
  // A failed volume listing leaves the mount unknown. same_volume can then still answer false for
  // a remote techlog, but otherwise gives none.
  const auto store_mount = volumes ? store_mountpoint(deps_.store_path, *volumes) : std::nullopt;
  const auto same = same_volume(local, store_mount, sample->mountpoint);
  qel_observability::info(kTarget, "disk guard: store volume checked",
                          {{"same", optional_bool(same)},
                           {"local", optional_bool(local)},
                           {"store_mount", store_mount.value_or("")},
                           {"techlog_mount", sample->mountpoint}});
  co_return same;
}

// Hands the work to the collector through the request queue and waits for its reply. The channel
// is shared because the request keeps its own reference to it, which may outlive this call after a
// timeout. Its buffer of one lets the answer be stored even when nobody is receiving yet.
asio::awaitable<ShrinkAnswer> Live::shrink_own_store() {
  const auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<ReplyChannel>(executor, 1);
  if (!deps_.requests->push(ShrinkRequest{ShrinkReply{channel}})) co_return std::unexpected(std::string("сборщик остановлен"));
  const auto deadline = deps_.timer->now() + kShrinkLimit;
  // Whichever finishes first, the reply or the deadline, cancels the other. order[0] is the index
  // of the winner: 0 for the channel, 1 for the timer.
  auto [order, receive_error, answer, timer_error] =
      co_await asio::experimental::make_parallel_group(
          channel->async_receive(asio::deferred),
          asio::co_spawn(executor, deps_.timer->wait_until(deadline), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_error;
  // A timeout does not withdraw the request, which was already pushed, so the store may still be
  // shrunk after this error is returned.
  if (order[0] != 0) co_return std::unexpected(std::string("урезание не уложилось в две минуты"));
  if (receive_error) co_return std::unexpected(std::string("поток уборки не принял урезание"));
  co_return std::move(answer);
}

// Gathers what it can. A profile or size failure is put in out.error and the remaining parts are
// still filled in, so a snapshot with an error may also carry a mount point and the store's size.
asio::awaitable<UsageSnapshot> Live::snapshot(std::string key, std::optional<std::string> path, bool include_store) {
  UsageSnapshot out;
  if (const auto sample = current_sample(*deps_.samples, key)) out.mountpoint = sample->mountpoint;
  if (path) {
    const auto profile = co_await read_profile();
    if (!profile) {
      out.error = "профиль не прочитан";
    } else if (auto size = co_await remote_disk::path_size(deps_.launcher, profile->extra, *path)) {
      out.paths.push_back(UsageEntry{*size, *path, "techlog"});
    } else {
      out.error = size.error();
    }
  }
  if (include_store) {
    out.paths.push_back(UsageEntry{qel_metrics_store::emergency::store_disk_bytes(deps_.store_path),
                                   deps_.store_path.string(), "metrics_store"});
  }
  co_return out;
}

asio::awaitable<UndoOutcome> Live::undo_techlog(std::string reason) { return deps_.undo->undo_techlog(std::move(reason)); }

void Live::send(GuardRequest request) { send_request(*deps_.requests, std::move(request)); }

}  // namespace qel_executor::collector::disk_guard::live
