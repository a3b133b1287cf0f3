// The registry behind the adapter log mask: profile values, the secrets of
// the program's store, values of recent tool calls, and the remasker built
// from them. The process shares one (`registry()`); tests make their own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask_answer.hpp"
#include "qel_exec_core/anonymizer/echo_shield.hpp"
#include "qel_exec_core/anonymizer/mapping_text_mask.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"

namespace qel_exec_core::anonymizer::adapter_log_mask {

class AdapterLogMaskRegistry {
 public:
  static constexpr std::size_t kRecentLimit = 4096;
  static constexpr std::size_t kHiddenLoginsAtMost = 256;
  // For every value but a secret, which has no minimum (see `remasker::build`).
  static constexpr std::size_t kMinLength = 6;

  void register_profile_values(const nlohmann::json& value, const PseudonymOf& stored = {});
  // Restored values of recent calls: the most recent kRecentLimit are kept.
  void register_unmasked_pairs(const std::vector<RemaskPair>& pairs);
  // Logins an answer's own text hid under their pseudonyms (a URL's): from
  // then on known values of the user category, which every later answer
  // records in the mapping and masks (the first kHiddenLoginsAtMost, which
  // every answer looks up), and masked in every line as restored values are.
  void register_hidden_logins(const std::vector<RemaskPair>& logins);
  // Secrets of the program's store, read at start, after each change and
  // whenever one is handed to a server: kept for the life of the process,
  // apart from the restored values, so that no long session pushes them out.
  void register_stored_secrets(const std::vector<std::string>& secrets);
  // `catch_up` runs before every use of the mask below (`mask_line`,
  // `mask_line_with`, `current`, `secret_pairs`), so that what it registers
  // is in the mask that use takes; the last one given is kept.
  void follow_store(std::function<void()> catch_up);
  // The mapping's mask as last read (a newer generation replaces an older
  // one): every line `mask_line` masks is masked with its pairs too, so that
  // the logs name each value the mapping holds by the pseudonym the service
  // gets, whichever rule found it.
  void follow_mapping(std::shared_ptr<const mapping_text_mask::MappingTextMask> mapping);
  // The pairs of an answer too large for the mapping's recent layer, stored
  // in the mapping by the store's generation `stored_at`: every line is
  // masked with them too until a mapping followed is of that generation or
  // a later one, whose whole layer holds them.
  void follow_answer(std::shared_ptr<const AnswerPairs> pairs, std::uint64_t stored_at);
  // A call whose answer's pairs the logs will follow, from its run's start
  // until the token is dropped once they do: a server's error-stream line
  // waits for the calls on their way when it was read, so that a line
  // written after an answer is masked with that answer's pairs. Calls are
  // numbered as they start; `calls_started` is the last number given, and
  // `answered_up_to(n)` whether every call up to number n has ended.
  std::shared_ptr<void> call_on_its_way();
  std::uint64_t calls_started() const;
  bool answered_up_to(std::uint64_t call) const;
  // The line masked with the mapping followed and the registered values,
  // selected together in the text as it came; of two at one span the
  // mapping's, whose pseudonym is the value's one.
  std::string mask_line(std::string_view text) const;
  // `mask_line` with the mask as it stands, no catch-up with the store: the
  // logger's own, which catches up before each event (`catch_up_with_store`)
  // so that what the store's reading logs is logged, never read again from
  // inside the logging.
  std::string mask_line_as_caught_up(std::string_view text) const;
  void catch_up_with_store() const;
  // The registered values with `pairs` (the call's own, first) joined to
  // them in one pass, so that of overlapping values the longest wins: a
  // short id never breaks a longer profile value around it; with `mapping`,
  // its pairs selected first in the same pass (the mapping followed is not
  // taken: an answer names the mapping it is masked with). With `echoes`,
  // what repeats the service's clear text stays as it wrote it.
  std::string mask_line_with(std::string_view text, const std::vector<RemaskPair>& pairs,
                             const echo_shield::EchoShield* echoes = nullptr,
                             const mapping_text_mask::MappingTextMask* mapping = nullptr) const;
  std::shared_ptr<const Remasker> current() const;
  // The mapping's values as the logs hide them (its hosts' labels where a
  // program takes a host), caught up with the store; none before it is read.
  std::shared_ptr<const mapping_text_mask::MappingTextMask> mapping_mask() const;
  // The name a login stands under in a log line: the pseudonym the mapping
  // followed, a large answer or the registered values give it whole (the
  // mapping's first), else its derived user's pseudonym; a built-in
  // account's name or a pseudonym as written. Asked by the logger itself,
  // so it neither catches up with the store nor logs.
  std::string login_name(std::string_view login) const;

  // The known values of every profile registered so far (see
  // `collect_known_values`) and the hidden logins, in order of arrival.
  std::vector<KnownValue> known_values() const;

  // Whether a value is known (`known_values`, any letter case) only as what
  // names no host: a login, an infobase's or a database's name; never named
  // as a host by a profile. A full host name that begins with it is a host
  // of its own, not it before a domain.
  bool names_no_host(std::string_view value) const;

  // The stored secrets, then the secrets among the other registered values
  // (`is_secret_pair`), in order of arrival.
  std::vector<RemaskPair> secret_pairs() const;

  // How many rebuilds have started; each registration that brings something
  // new starts one.
  std::uint64_t generation() const;

 private:
  struct MaskSnapshot {
    std::vector<RemaskPair> pairs;
    std::uint64_t generation = 0;
    std::size_t profile_count = 0;
  };

  // Every value has an installed pair; with `stored`, the very same pair.
  bool knows_installed_profile(const std::vector<RemaskPair>& pairs, bool stored) const;
  // Under the write lock, which it releases before the build.
  void rebuild_if_needed(std::unique_lock<std::shared_mutex> lock, bool grew);
  MaskSnapshot snapshot();
  // Every registered pair, in the one order both the installed mask and a
  // call's own mask are built from; under the lock.
  void append_registered(std::vector<RemaskPair>& pairs) const;
  void publish(const MaskSnapshot& snapshot);

  mutable std::shared_mutex lock_;
  // Taken before `lock_`, for the whole of a rebuild: one rebuild at a time.
  std::mutex rebuild_lock_;
  std::vector<RemaskPair> stored_secrets_;  // never evicted
  std::vector<RemaskPair> profile_pairs_;
  std::vector<KnownValue> known_values_;
  std::vector<std::string> host_values_;  // `collect_host_values` of every profile
  std::size_t hidden_logins_ = 0;  // of known_values_
  std::deque<RemaskPair> recent_pairs_;  // least recently seen first
  std::uint64_t generation_ = 0;
  std::shared_ptr<const Remasker> installed_;
  std::uint64_t installed_generation_ = 0;
  std::size_t installed_profile_count_ = 0;
  std::shared_ptr<const std::function<void()>> catch_up_;
  std::shared_ptr<const mapping_text_mask::MappingTextMask> mapping_;
  struct FollowedAnswer {
    std::shared_ptr<const AnswerPairs> pairs;
    std::uint64_t stored_at = 0;
  };
  std::vector<FollowedAnswer> answers_;
  std::atomic<bool> has_answers_{false};  // whether answers_ holds one
  struct CallsOnTheirWay {
    std::mutex mutex;
    std::uint64_t started = 0;
    std::set<std::uint64_t> running;
  };
  std::shared_ptr<CallsOnTheirWay> calls_ = std::make_shared<CallsOnTheirWay>();

  // The few pairs of the answers followed that may stand in `text`, as an
  // automaton of their own; none when none may.
  std::optional<Remasker> answers_mask(std::string_view text) const;
};

// The process-wide registry, made empty on first use.
AdapterLogMaskRegistry& registry();

}  // namespace qel_exec_core::anonymizer::adapter_log_mask
