// The two identities under which this client contributes, both kept per
// tenant in the machine secret store: the contributor pseudonym and the page
// reference, a salted digest that stands for a local page id.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "qel_exec_core/anonymizer/contributor.hpp"
#include "qel_keyring/secret_store.hpp"
#include "qel_platform/random.hpp"

namespace qel_exec_wiki::contribution_identity {

// "com.qel.<tenant>.wiki.page-reference-salt".
std::string salt_service(std::string_view tenant_id);

// SHA-256 of "wiki-page-v1" NUL salt NUL tenant NUL page, 64 lower-case hex
// digits; none when the store fails or holds a salt that is no UUID. A first
// call stores a new version-4 salt unless another writer stored one first,
// whose salt is then used. Blocks on the store.
std::optional<std::string> compute_page_ref(std::string_view tenant_id, std::string_view page_id,
                                            qel_keyring::SecretStore& store, qel_platform::Random& random);

// compute_page_ref on `blocking`; none also when that work fails.
boost::asio::awaitable<std::optional<std::string>> client_page_ref(boost::asio::any_io_executor blocking,
                                                                   qel_keyring::SecretStoreHandle store,
                                                                   std::shared_ptr<qel_platform::Random> random,
                                                                   std::string tenant_id, std::string page_id);

using Pseudonym = std::expected<qel_exec_core::anonymizer::pseudonym_l3::ContributorPseudonym,
                                qel_exec_core::anonymizer::pseudonym_l3::PseudonymError>;

// load_or_create_pseudonym on `blocking`.
boost::asio::awaitable<Pseudonym> load_pseudonym(boost::asio::any_io_executor blocking,
                                                 qel_keyring::SecretStoreHandle store,
                                                 std::shared_ptr<qel_platform::Random> random, std::string tenant_id);

}  // namespace qel_exec_wiki::contribution_identity
