/*
 * Derives the identifiers a wiki contribution carries: a salted hash that stands for a page, and
 * the pseudonym of a tenant. The salt is read from the secret store, or created there on first
 * use, and then hashed with the tenant and page ids, so the same page gives the same reference for
 * as long as the salt is kept. The two coroutines take ownership of their inputs and run the store
 * work on the executor passed as blocking, then hand the result back to the awaiting caller.
 */
#include <array>
#include <cstdint>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "qel_base/sha256.hpp"
#include "qel_base/uuid.hpp"
#include "qel_exec_wiki/contribution_identity.hpp"

namespace qel_exec_wiki::contribution_identity {
namespace {

namespace asio = boost::asio;
namespace pseudonym_l3 = qel_exec_core::anonymizer::pseudonym_l3;
constexpr std::string_view kAccount = "primary";

// Returns nullopt on failure, so a page reference is never built without a valid salt.
std::optional<std::string> salt_of(qel_keyring::SecretStore& store, const std::string& service,
                                   qel_platform::Random& random) {
  auto stored = store.get(service, kAccount);
  if (!stored) {
    // Only NotFound leads to a new salt. Any other store error ends here, because a fresh salt
    // after a passing failure would change the references of all the tenant's pages.
    if (!stored.error().is<qel_keyring::KeyringError::NotFound>()) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    if (!random.try_fill(bytes)) return std::nullopt;
    // What the store returns goes on from here, not the UUID just made.
    stored = store.create_if_absent(service, kAccount, qel_base::Uuid::v4_from_random(bytes).to_string());
    if (!stored) return std::nullopt;
  }
  // A stored value that is not a UUID is refused and left in place, not replaced.
  if (!qel_base::Uuid::parse(*stored)) return std::nullopt;
  return std::move(*stored);
}

}  // namespace

// Each tenant has its own entry: "acme" gives "com.qel.acme.wiki.page-reference-salt". Changing
// this spelling would leave existing salts unfound and so change the references.
std::string salt_service(std::string_view tenant_id) {
  return "com.qel." + std::string(tenant_id) + ".wiki.page-reference-salt";
}

std::optional<std::string> compute_page_ref(std::string_view tenant_id, std::string_view page_id,
                                            qel_keyring::SecretStore& store, qel_platform::Random& random) {
  const auto salt = salt_of(store, salt_service(tenant_id), random);
  if (!salt) return std::nullopt;
  std::string input = "wiki-page-v1";
  // The NUL between fields keeps their borders in the hash: without it, tenant "ab" with page "c"
  // and tenant "a" with page "bc" would give the same input.
  input.push_back('\0');
  input += *salt;
  input.push_back('\0');
  input += tenant_id;
  input.push_back('\0');
  input += page_id;
  return qel_base::sha256::hex_digest(input);
}

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<std::optional<std::string>> client_page_ref(asio::any_io_executor blocking,
                                                            qel_keyring::SecretStoreHandle store,
                                                            std::shared_ptr<qel_platform::Random> random,
                                                            std::string tenant_id, std::string page_id) {
  // The captures own everything the body uses, since it runs on another executor.
  auto work = [store = std::move(store), random = std::move(random), tenant_id = std::move(tenant_id),
               page_id = std::move(page_id)]() -> asio::awaitable<std::optional<std::string>> {
    co_return compute_page_ref(tenant_id, page_id, *store, *random);
  };
  // An exception from the store work becomes nullopt, the same answer as a missing salt.
  try {
    co_return co_await asio::co_spawn(blocking, std::move(work), asio::use_awaitable);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

asio::awaitable<Pseudonym> load_pseudonym(asio::any_io_executor blocking, qel_keyring::SecretStoreHandle store,
                                          std::shared_ptr<qel_platform::Random> random, std::string tenant_id) {
  auto work = [store = std::move(store), random = std::move(random),
               tenant_id = std::move(tenant_id)]() -> asio::awaitable<Pseudonym> {
    co_return pseudonym_l3::load_or_create_pseudonym(*store, tenant_id, *random);
  };
  // Unlike client_page_ref, this lets exceptions reach the caller.
  co_return co_await asio::co_spawn(blocking, std::move(work), asio::use_awaitable);
}

#pragma GCC diagnostic pop

}  // namespace qel_exec_wiki::contribution_identity
