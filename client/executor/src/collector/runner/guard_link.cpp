/*
 * Links the disk guard with the metrics store, the threshold watch and the maintenance worker,
 * once per step through serve_guard(). It first settles mark work left over from earlier steps,
 * then sends a new verdict together with the stored mark, then carries out the guard's requests
 * and finally moves a shrink forward. GuardLink holds what is unfinished between steps: a mark to
 * write or clear, and a shrink waiting for its answer. Waiting is done by trying again on a later
 * step, not by blocking.
 */
#include "qel_executor/collector/runner/guard_link.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "qel_observability/log.hpp"

namespace qel_executor::collector::runner {
namespace {

namespace log = qel_observability;
namespace ms = qel_metrics_store;
namespace dg = disk_guard;
namespace verdict = qel_exec_history::collector::thresholds_watch::verdict;
using qel_exec_history::collector::thresholds_watch::DiskVerdict;
constexpr std::string_view kGuardLinkTarget = "qel::collector";

// Writes or deletes the mark; true when it went through.
bool write_mark(RunnerStore& store, const std::optional<std::string>& text) {
  auto written = text ? store.set_meta(kGuardMarkKey, *text) : store.delete_meta(kGuardMarkKey);
  if (!written) {
    log::warn(kGuardLinkTarget, "disk guard mark not written; tried again on the next step",
              {{"error", ms::to_string(written.error())}, {"clear", !text}});
  }
  return written.has_value();
}

// True when the mark slot is free for the rest of the step.
bool settle_mark(GuardLink& link, RunnerStore& store) {
  if (link.clear_pending) {
    link.waiting_mark.reset();
    // If the delete fails, the flag stays set and the slot is closed for this step, so the clear
    // is tried again on the next one.
    link.clear_pending = !write_mark(store, std::nullopt);
    return !link.clear_pending;
  }
  if (link.waiting_mark && store.pending_moments() == 0) {
    if (!write_mark(store, link.waiting_mark)) return false;
    link.waiting_mark.reset();
  }
  return true;
}

// The link's own key comes first, then the key of a held alarm. Without either, read_mark()
// accepts a mark with any string key.
std::optional<std::string> verdict_key(const GuardLink& link, const DiskVerdict& disk) {
  if (link.disk_key) return link.disk_key;
  if (const auto* held = std::get_if<verdict::AlarmHeld>(&disk)) return held->key;
  return std::nullopt;
}

// Accepts the whole text or nothing: " +42 " gives 42, while "42x", an empty text or a number
// beyond 64 bits gives nullopt. The plus sign and spaces are stripped first because from_chars
// takes neither.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

void read_mark(GuardLink& link, RunnerStore& store, const DiskVerdict& disk, dg::GuardMessage& message) {
  // A mark that still waits to be deleted is not reported to the guard as stored.
  if (link.clear_pending) return;
  auto stored = store.get_meta(kGuardMarkKey);
  if (!stored) {
    // Tells the guard that the mark could not be read, which is different from there being none.
    message.mark_state = dg::MarkState::Unreadable;
    return;
  }
  if (!*stored) return;
  // Exceptions are off, so broken text gives a value that is not an object; it then counts as
  // foreign and is deleted like a mark for another volume.
  const auto mark = nlohmann::json::parse(**stored, nullptr, false);
  const auto key = verdict_key(link, disk);
  const bool ours = mark.is_object() && mark.contains("key") && mark["key"].is_string() &&
                    (!key || mark["key"].get<std::string>() == *key);
  if (!ours) {
    log::info(kGuardLinkTarget, "disk guard mark is for another volume; clearing");
    if (auto deleted = store.delete_meta(kGuardMarkKey); !deleted) {
      log::warn(kGuardLinkTarget, "disk guard mark for another volume not cleared; cleared again on the next verdict",
                {{"error", ms::to_string(deleted.error())}});
    }
    return;
  }
  message.mark_state = dg::MarkState::Stored;
  // The timestamp is optional: a mark without a whole-number ts is still reported as stored.
  if (mark.contains("ts") && mark["ts"].is_number_integer()) message.mark_ts = mark["ts"].get<std::int64_t>();
}

void send_verdict(GuardLink& link, RunnerStore& store, DiskVerdict disk) {
  dg::GuardMessage message;
  read_mark(link, store, disk, message);
  // A failed read or a text that is not a number leaves reopened_at unset, and the verdict is sent
  // all the same.
  if (auto reopened = store.get_meta(kGuardReopenedKey); reopened && *reopened) {
    message.reopened_at = parse_i64(**reopened);
  }
  // Moved only now, because read_mark() above still needs the verdict to find the volume key.
  message.verdict = std::move(disk);
  if (!link.half.send(std::move(message))) log::warn(kGuardLinkTarget, "disk guard is gone; verdict dropped");
}

void on_mark(GuardLink& link, RunnerStore& store, std::optional<std::string> text, bool& slot_free) {
  if (slot_free) {
    // A failed write closes the slot for the rest of the step, so later mark requests are kept in
    // the link instead of being tried against the store.
    slot_free = write_mark(store, text);
    if (slot_free) return;
  }
  if (text) {
    link.waiting_mark = std::move(text);
  } else {
    link.clear_pending = true;
    link.waiting_mark.reset();
  }
}

void on_moment(RunnerStore& store, ms::Moment moment) {
  std::vector<ms::Moment> moments;
  moments.push_back(std::move(moment));
  store.queue_moments(std::move(moments));
  // Flushed at once, so the guard's moment does not have to wait for the next batch.
  if (auto written = store.flush_moments(); !written) {
    log::warn(kGuardLinkTarget, "disk guard moment stays queued for the next batch", {{"error", ms::to_string(written.error())}});
  }
}

// The shrink runs on the maintenance worker; its answer goes back to the
// guard in the step in which it is ready.
void serve_shrink(GuardLink& link, maintenance::MaintenanceHandle& maintenance) {
  if (!link.pending_shrink) return;
  auto& pending = *link.pending_shrink;
  if (!pending.answer) {
    std::promise<maintenance::ShrinkAnswer> reply;
    auto answer = reply.get_future();
    // When the queue is full, this promise is discarded and pending_shrink stays, so the next step
    // asks again with a new one.
    if (maintenance::request(maintenance, maintenance::Shrink{std::move(reply)})) return;  // queue full: next step
    pending.answer = std::move(answer);
  }
  // A zero wait only polls, so a long shrink does not hold up the polling step.
  if (pending.answer->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  try {
    // get() throws future_error when the worker dropped the promise without an answer; the guard
    // then receives an error instead of waiting forever.
    pending.reply.answer(pending.answer->get());
  } catch (const std::future_error&) {
    pending.reply.answer(std::unexpected(std::string("store maintenance ended before the shrink")));
  }
  link.pending_shrink.reset();
}

}  // namespace

void serve_guard(GuardLink& link, RunnerStore& store, qel_exec_history::collector::thresholds_watch::ThresholdWatch& watch,
                 maintenance::MaintenanceHandle& maintenance) {
  // Goes before the verdict, so the mark that read_mark() reports already reflects the work left
  // from earlier steps.
  bool slot_free = settle_mark(link, store);
  if (auto disk = watch.take_disk_verdict()) send_verdict(link, store, std::move(*disk));
  for (auto& request : link.half.take_requests()) {
    if (auto* moment = std::get_if<dg::MomentRequest>(&request)) {
      on_moment(store, std::move(moment->moment));
    } else if (auto* mark = std::get_if<dg::MarkRequest>(&request)) {
      on_mark(link, store, std::move(mark->text), slot_free);
    } else {
      // A newer request replaces one still waiting; dropping it closes its reply.
      link.pending_shrink.emplace(PendingShrink{std::move(std::get<dg::ShrinkRequest>(request).reply), std::nullopt});
    }
  }
  // Comes after the requests, so a shrink asked for in this step is handed to the worker in the
  // same step.
  serve_shrink(link, maintenance);
}

}  // namespace qel_executor::collector::runner
