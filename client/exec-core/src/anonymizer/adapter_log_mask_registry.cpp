/*
 * Keeps the values that must not appear in logs or answers and turns text into its masked form.
 * Profile values, stored secrets and recently restored pairs are merged into one list, from which
 * a Remasker is built and installed; a followed mapping and answers newer than it are masked as
 * layers of their own. Registration takes rebuild_lock_ first and lock_ second, changes the lists,
 * copies them, and builds with lock_ released, so that readers wait only for the list change.
 * Readers copy shared pointers under a shared lock and mask outside it. A generation number orders
 * snapshots, and catch_up_with_store runs a callback that may itself register, so it must be
 * called with no lock held.
 */
#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <span>
#include <iterator>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_core/anonymizer/apply_masks_text.hpp"
#include "qel_exec_core/anonymizer/builtin_accounts.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"
#include "qel_observability/account_names.hpp"
#include "qel_observability/log_mask.hpp"

namespace qel_exec_core::anonymizer::adapter_log_mask {

namespace {

// Compares the text alone: the same value under another category counts as known, which is how the
// first role is kept.
bool knows_value(const std::vector<KnownValue>& list, const KnownValue& known) {
  return std::ranges::find(list, known.value, &KnownValue::value) != list.end();
}

}  // namespace

// Built on first use, and the one instance behind the free functions at the end, so log masking
// and answers share the same values.
AdapterLogMaskRegistry& registry() {
  static AdapterLogMaskRegistry instance;
  return instance;
}

namespace {

// The profile pair of the same value, if any.
auto pair_of_value(auto first, auto last, const RemaskPair& pair) {
  return std::find_if(first, last, [&](const RemaskPair& p) { return p.real_value == pair.real_value; });
}

}  // namespace

// Looks only at the leading pairs that the installed mask was built from. A pair added since then,
// whose rebuild did not finish, counts as unknown and sends the caller on to the rebuild. With
// `stored` the whole pair must match, so a new pseudonym from the store is noticed too; without it
// the real value is enough.
bool AdapterLogMaskRegistry::knows_installed_profile(const std::vector<RemaskPair>& pairs, bool stored) const {
  const auto installed_end = profile_pairs_.begin() + static_cast<std::ptrdiff_t>(installed_profile_count_);
  return std::ranges::all_of(pairs, [&](const RemaskPair& pair) {
    const auto it = pair_of_value(profile_pairs_.begin(), installed_end, pair);
    return it != installed_end && (!stored || *it == pair);
  });
}

void AdapterLogMaskRegistry::register_profile_values(const nlohmann::json& value, const PseudonymOf& stored) {
  std::vector<RemaskPair> collected = collect_profile_values(value, stored);
  // The detected fields are collected after the top level. For a value found in both, the top
  // level's role stays, and so does its pseudonym unless the store supplies a different one for
  // the later pair.
  const nlohmann::json::json_pointer fields("/autodetect/fields");
  const bool has_fields = value.contains(fields);
  std::vector<KnownValue> known = collect_known_values(value);
  std::vector<std::string> hosts = collect_host_values(value);
  if (has_fields) {
    for (RemaskPair& pair : collect_profile_values(value.at(fields), stored)) collected.push_back(std::move(pair));
    for (KnownValue& v : collect_known_values(value.at(fields))) known.push_back(std::move(v));
    for (std::string& host : collect_host_values(value.at(fields))) hosts.push_back(std::move(host));
  }
  // Without a single pair nothing is registered, not even the known values and hosts collected
  // above.
  if (collected.empty()) return;
  const bool from_store = static_cast<bool>(stored);
  {
    // A profile registered again unchanged ends here under the shared lock, with no rebuild and
    // without holding up other readers.
    std::shared_lock read(lock_);
    if (knows_installed_profile(collected, from_store) &&
        std::ranges::all_of(known, [&](const KnownValue& v) { return knows_value(known_values_, v); }) &&
        std::ranges::all_of(hosts, [&](const std::string& h) { return std::ranges::find(host_values_, h) != host_values_.end(); })) {
      return;
    }
  }
  // Held until the function returns, through the build that runs after lock_ is released, so
  // registrations rebuild one at a time. Taking the two locks in the other order could deadlock.
  std::lock_guard rebuild(rebuild_lock_);
  std::unique_lock write(lock_);
  bool grew = false;
  // One pseudonym per value: the store's replaces a derived one, a derived
  // one never replaces what is there.
  for (RemaskPair& pair : collected) {
    const auto it = pair_of_value(profile_pairs_.begin(), profile_pairs_.end(), pair);
    if (it == profile_pairs_.end()) {
      profile_pairs_.push_back(std::move(pair));
    } else if (from_store && it->pseudonym != pair.pseudonym) {
      // Changed in place: the pair keeps its position, so installed_profile_count_ still marks the
      // same leading pairs.
      it->pseudonym = std::move(pair.pseudonym);
    } else {
      continue;
    }
    grew = true;
  }
  // A value already known keeps its first role.
  for (KnownValue& v : known) {
    if (!knows_value(known_values_, v)) known_values_.push_back(std::move(v));
  }
  for (std::string& host : hosts) {
    if (std::ranges::find(host_values_, host) == host_values_.end()) host_values_.push_back(std::move(host));
  }
  // Their domains name logins in prose (CORP\login).
  qel_observability::account_names::install_known_domains(host_values_);
  rebuild_if_needed(std::move(write), grew);
}

void AdapterLogMaskRegistry::register_unmasked_pairs(const std::vector<RemaskPair>& pairs) {
  if (pairs.empty()) return;
  std::lock_guard rebuild(rebuild_lock_);
  std::unique_lock write(lock_);
  bool grew = false;
  // Taken by copy, as the flag below is cleared for the registry only and the caller's pair keeps
  // it.
  for (RemaskPair pair : pairs) {
    // Only the call that restored an ordinary word's login hides it
    // wherever it stands; later answers, lines and messages in its places.
    if (pair.login_places_only) pair.restored = false;
    // A pair seen again only moves to the most recent place.
    if (const auto it = std::ranges::find(recent_pairs_, pair); it != recent_pairs_.end())
      recent_pairs_.erase(it);
    else
      grew = true;
    recent_pairs_.push_back(std::move(pair));
  }
  while (recent_pairs_.size() > kRecentLimit) recent_pairs_.pop_front();
  rebuild_if_needed(std::move(write), grew);
}

void AdapterLogMaskRegistry::register_hidden_logins(const std::vector<RemaskPair>& logins) {
  if (logins.empty()) return;
  {
    // This block ends before register_unmasked_pairs is called, because that takes lock_ again and
    // the mutex is not recursive.
    std::unique_lock write(lock_);
    for (const RemaskPair& login : logins) {
      // Kept with its pair, an ordinary word's login too: the pseudonym it
      // got is restored from that pair when the service sends it back.
      KnownValue known{MaskCategory::User, login.real_value, login.login_places_only};
      // The limit bounds known_values_ only. A login past it is still registered as a recent pair
      // below, so it is masked all the same.
      if (hidden_logins_ == kHiddenLoginsAtMost || knows_value(known_values_, known)) continue;
      known_values_.push_back(std::move(known));
      ++hidden_logins_;
    }
  }
  register_unmasked_pairs(logins);
}

void AdapterLogMaskRegistry::register_stored_secrets(const std::vector<std::string>& secrets) {
  // Reads stored_secrets_, so it may run only under lock_. An empty secret counts as known and is
  // never stored, as an empty pattern has nothing to hide.
  const auto known = [this](const std::string& secret) {
    return secret.empty() || std::ranges::find(stored_secrets_, secret, &RemaskPair::real_value) != stored_secrets_.end();
  };
  {
    std::shared_lock read(lock_);
    if (std::ranges::all_of(secrets, known)) return;
  }
  std::lock_guard rebuild(rebuild_lock_);
  std::unique_lock write(lock_);
  bool grew = false;
  // A secret removed from the store, or changed, stays: a server handed it
  // may still quote it, and hiding it costs only a few patterns.
  for (const std::string& secret : secrets) {
    // Asked again because another thread may have added the secret between the two locks. It also
    // catches a repeat within `secrets`: the second copy finds the first already stored.
    if (known(secret)) continue;
    stored_secrets_.push_back({std::string(kSecretReplacement), secret});
    grew = true;
  }
  rebuild_if_needed(std::move(write), grew);
}

// Expects the caller to hold rebuild_lock_ and to hand over its exclusive hold of lock_. The lists
// are copied under that hold, which is then given up, since building takes time and publish locks
// again.
void AdapterLogMaskRegistry::rebuild_if_needed(std::unique_lock<std::shared_mutex> lock, bool grew) {
  // A lagging installed generation means an earlier rebuild never installed
  // its result.
  if (!grew && installed_generation_ >= generation_) return;
  const MaskSnapshot taken = snapshot();
  lock.unlock();
  publish(taken);
}

// Needs the exclusive lock, as it raises generation_. The number goes up before the build: if
// building throws at generation 5, installed_generation_ stays at 4 and the next registration
// rebuilds even when it adds nothing.
AdapterLogMaskRegistry::MaskSnapshot AdapterLogMaskRegistry::snapshot() {
  MaskSnapshot taken;
  taken.generation = ++generation_;
  taken.profile_count = profile_pairs_.size();
  append_registered(taken.pairs);
  return taken;
}

// Appends behind what `pairs` already holds, so the pairs of a single call stay in front of the
// registered ones. The caller holds lock_, shared or exclusive.
void AdapterLogMaskRegistry::append_registered(std::vector<RemaskPair>& pairs) const {
  pairs.reserve(pairs.size() + stored_secrets_.size() + profile_pairs_.size() + recent_pairs_.size());
  pairs.insert(pairs.end(), stored_secrets_.begin(), stored_secrets_.end());
  pairs.insert(pairs.end(), profile_pairs_.begin(), profile_pairs_.end());
  pairs.insert(pairs.end(), recent_pairs_.begin(), recent_pairs_.end());
}

// Must be called without lock_. When build gives no Remasker, a null pointer is installed, which
// readers take as no registered layer.
void AdapterLogMaskRegistry::publish(const MaskSnapshot& taken) {
  std::optional<Remasker> built = remasker::build(taken.pairs, {}, kMinLength);
  std::shared_ptr<const Remasker> result =
      built ? std::make_shared<const Remasker>(std::move(*built)) : std::shared_ptr<const Remasker>();
  std::unique_lock write(lock_);
  // A snapshot that is not newer than the installed one is dropped: generation 5 arriving after 6
  // must not bring back a mask that lacks the later pairs.
  if (taken.generation <= installed_generation_) return;
  installed_ = std::move(result);
  installed_generation_ = taken.generation;
  // The count at the time of the snapshot, because knows_installed_profile may trust only pairs
  // that are in this mask.
  installed_profile_count_ = taken.profile_count;
}

void AdapterLogMaskRegistry::follow_store(std::function<void()> catch_up) {
  std::unique_lock write(lock_);
  // Kept behind a shared pointer so that a caller can copy it under the lock and run it
  // afterwards, even if another callback is set meanwhile.
  catch_up_ = std::make_shared<const std::function<void()>>(std::move(catch_up));
}

// Outside the locks: catching up registers, which takes them.
void AdapterLogMaskRegistry::catch_up_with_store() const {
  std::shared_ptr<const std::function<void()>> catch_up;
  {
    std::shared_lock read(lock_);
    catch_up = catch_up_;
  }
  if (catch_up) (*catch_up)();
}

void AdapterLogMaskRegistry::follow_mapping(std::shared_ptr<const mapping_text_mask::MappingTextMask> mapping) {
  if (!mapping) return;
  std::unique_lock write(lock_);
  // An older mapping that arrives late is ignored; one of the same generation replaces the current
  // one.
  if (mapping_ && mapping_->generation() > mapping->generation()) return;
  mapping_ = std::move(mapping);
  // The mapping now covers these answers. At mapping generation 7, answers stored at 6 and 7 go
  // and one stored at 8 stays.
  std::erase_if(answers_, [&](const FollowedAnswer& answer) { return answer.stored_at <= mapping_->generation(); });
  has_answers_.store(!answers_.empty(), std::memory_order_release);
}

void AdapterLogMaskRegistry::follow_answer(std::shared_ptr<const AnswerPairs> pairs, std::uint64_t stored_at) {
  if (!pairs || pairs->size() == 0) return;
  std::unique_lock write(lock_);
  // The counterpart of the removal in follow_mapping: whichever arrives first, an answer that the
  // mapping already covers is not followed.
  if (mapping_ && mapping_->generation() >= stored_at) return;
  answers_.push_back({std::move(pairs), stored_at});
  has_answers_.store(true, std::memory_order_release);
}

// Gives a token that marks a call as running until its last copy is dropped. The pointer inside is
// null, yet its deleter still runs; for the same reason the token tests as false and must not be
// checked for truth.
std::shared_ptr<void> AdapterLogMaskRegistry::call_on_its_way() {
  std::uint64_t call = 0;
  {
    std::lock_guard hold(calls_->mutex);
    call = ++calls_->started;
    calls_->running.insert(call);
  }
  // The calls outlive the registry in the token, whatever is dropped first.
  return std::shared_ptr<void>(nullptr, [calls = calls_, call](void*) {
    std::lock_guard hold(calls->mutex);
    calls->running.erase(call);
  });
}

std::uint64_t AdapterLogMaskRegistry::calls_started() const {
  std::lock_guard hold(calls_->mutex);
  return calls_->started;
}

// True when no call numbered `call` or lower is still running; later calls do not matter. With 4
// and 6 running, 3 gives true, while 4 and 5 give false because 4 is unfinished.
bool AdapterLogMaskRegistry::answered_up_to(std::uint64_t call) const {
  std::lock_guard hold(calls_->mutex);
  return calls_->running.empty() || *calls_->running.begin() > call;
}

// Builds a small mask for this one text from only those answer pairs that may occur in it. The
// search and the build run outside lock_, on shared pointers that keep the answers alive if a new
// mapping drops them.
std::optional<Remasker> AdapterLogMaskRegistry::answers_mask(std::string_view text) const {
  // Most lines are masked while no answer is followed: no lock for them.
  if (!has_answers_.load(std::memory_order_acquire)) return std::nullopt;
  std::vector<std::shared_ptr<const AnswerPairs>> answers;
  {
    std::shared_lock read(lock_);
    for (const FollowedAnswer& answer : answers_) answers.push_back(answer.pairs);
  }
  std::vector<RemaskPair> found;
  for (const auto& answer : answers) {
    for (RemaskPair& pair : answer->candidates(text)) found.push_back(std::move(pair));
  }
  if (found.empty()) return std::nullopt;
  // As the mapping's own layers are built.
  return remasker::build(found, {}, remasker::kWholeWordBelow);
}

namespace {

// The mapping's layers first: of two matches at one span the first wins.
// On the stack: a line is masked at every log line (two mapping layers at
// most, then the answers' and the registered values').
std::string masked_with(const mapping_text_mask::MappingTextMask* mapping,
                        std::initializer_list<const Remasker*> registered, std::string_view text,
                        const echo_shield::EchoShield* echoes) {
  // Two slots are for the mapping and two for the registered layers that the callers here pass.
  // Another layer needs a larger array.
  std::array<const Remasker*, 4> layers{};
  std::size_t count = 0;
  if (mapping != nullptr) {
    for (const Remasker* layer : mapping->remaskers()) layers[count++] = layer;
  }
  for (const Remasker* layer : registered) layers[count++] = layer;
  return apply_masks::mask_text(std::span<const Remasker* const>(layers.data(), count), text, echoes);
}

// The pointer is good only while the optional lives, so callers keep the optional in a local
// variable until masking is done.
const Remasker* layer_of(const std::optional<Remasker>& remasker) { return remasker ? &*remasker : nullptr; }

}  // namespace

std::string AdapterLogMaskRegistry::mask_line(std::string_view text) const {
  catch_up_with_store();
  return mask_line_as_caught_up(text);
}

// Does not catch up with the store, so the log hook can run that step separately. The copied
// pointers keep both masks alive while another thread installs new ones.
std::string AdapterLogMaskRegistry::mask_line_as_caught_up(std::string_view text) const {
  std::shared_ptr<const Remasker> remasker;
  std::shared_ptr<const mapping_text_mask::MappingTextMask> mapping;
  {
    std::shared_lock read(lock_);
    remasker = installed_;
    mapping = mapping_;
  }
  const std::optional<Remasker> answered = answers_mask(text);
  return masked_with(mapping.get(), {layer_of(answered), remasker.get()}, text, nullptr);
}

std::string AdapterLogMaskRegistry::mask_line_with(std::string_view text, const std::vector<RemaskPair>& pairs,
                                                   const echo_shield::EchoShield* echoes,
                                                   const mapping_text_mask::MappingTextMask* mapping) const {
  const std::optional<Remasker> answered = answers_mask(text);
  // With no pairs of its own the call can use the installed mask. The temporary from current()
  // lives until masked_with has returned its string.
  if (pairs.empty()) return masked_with(mapping, {layer_of(answered), current().get()}, text, echoes);
  catch_up_with_store();
  std::vector<RemaskPair> all = pairs;
  {
    std::shared_lock read(lock_);
    // Reads the lists themselves, so pairs whose rebuild is still under way are covered as well.
    append_registered(all);
  }
  const std::optional<Remasker> remasker = remasker::build(all, {}, kMinLength);
  return masked_with(mapping, {layer_of(answered), layer_of(remasker)}, text, echoes);
}

std::shared_ptr<const Remasker> AdapterLogMaskRegistry::current() const {
  catch_up_with_store();
  std::shared_lock read(lock_);
  return installed_;
}

std::shared_ptr<const mapping_text_mask::MappingTextMask> AdapterLogMaskRegistry::mapping_mask() const {
  catch_up_with_store();
  std::shared_lock read(lock_);
  return mapping_;
}

std::string AdapterLogMaskRegistry::login_name(std::string_view login) const {
  // An already masked login passes through unchanged, so masking a name twice gives the same
  // result as masking it once.
  if (is_no_login(login) || echo_shield::is_pseudonym_shaped(login)) return std::string(login);
  std::shared_ptr<const Remasker> registered;
  std::shared_ptr<const mapping_text_mask::MappingTextMask> mapping;
  {
    std::shared_lock read(lock_);
    registered = installed_;
    mapping = mapping_;
  }
  const std::optional<Remasker> answered = answers_mask(login);
  std::vector<const Remasker*> layers;
  if (mapping) layers = mapping->remaskers();
  layers.insert(layers.end(), {layer_of(answered), registered.get()});
  for (const Remasker* layer : layers) {
    if (layer == nullptr) continue;
    if (layer->is_failed()) return std::string(kHideText);
    for (const Remasker::Replacement& known : layer->select(login, Remasker::Place::LoginField)) {
      // Only a match over the whole login counts: a known "petrov" covers 0 to 6 of "petrov2",
      // whose size is 7, and is passed over. The first layer with a full match decides, the
      // mapping's before the answers' and the registered ones.
      if (known.start == 0 && known.end == login.size() && known.replacement) return *known.replacement;
    }
  }
  // A login that no layer knows still does not come out as it is: it gets an assigned user
  // pseudonym.
  return pseudonym::assign(MaskCategory::User, login);
}

std::vector<KnownValue> AdapterLogMaskRegistry::known_values() const {
  std::shared_lock read(lock_);
  return known_values_;
}

// True only for a value that is known and is not among the hosts; an unknown value gives false.
// The argument and the known values are lowered here, while host_values_ is compared as stored.
bool AdapterLogMaskRegistry::names_no_host(std::string_view value) const {
  const std::string lowered = qel_base::unicode::to_lower(value);
  std::shared_lock read(lock_);
  if (std::ranges::find(host_values_, lowered) != host_values_.end()) return false;
  return std::ranges::any_of(known_values_, [&](const KnownValue& known) {
    return qel_base::unicode::to_lower(known.value) == lowered;
  });
}

std::vector<RemaskPair> AdapterLogMaskRegistry::secret_pairs() const {
  catch_up_with_store();
  std::shared_lock read(lock_);
  std::vector<RemaskPair> secrets = stored_secrets_;
  std::ranges::copy_if(profile_pairs_, std::back_inserter(secrets), is_secret_pair);
  std::ranges::copy_if(recent_pairs_, std::back_inserter(secrets), is_secret_pair);
  return secrets;
}

// Counts snapshots taken, so during a rebuild it can be ahead of the mask that readers get.
std::uint64_t AdapterLogMaskRegistry::generation() const {
  std::shared_lock read(lock_);
  return generation_;
}

void register_profile_values(const nlohmann::json& value, const PseudonymOf& stored) {
  registry().register_profile_values(value, stored);
}
void register_unmasked_pairs(const std::vector<RemaskPair>& pairs) { registry().register_unmasked_pairs(pairs); }
void register_stored_secrets(const std::vector<std::string>& secrets) { registry().register_stored_secrets(secrets); }
std::string mask_line(std::string_view text) { return registry().mask_line(text); }
std::shared_ptr<const Remasker> current() { return registry().current(); }
// Catching up is handed over as a function apart from the masking, which is why the mask used here
// is the one that does not catch up by itself.
void mask_logs_as_answers() {
  qel_observability::log_mask::install_login_names(
      [](std::string_view login) { return registry().login_name(login); });
  qel_observability::log_mask::install_known_mask(
      [](std::string_view text) { return registry().mask_line_as_caught_up(text); },
      [] { registry().catch_up_with_store(); });
}

}  // namespace qel_exec_core::anonymizer::adapter_log_mask
