/*
 * Holds the TLS instance of perform, which the peer's vtable refers to.
 */
#include "ws_peer_actions.hpp"

namespace qel_fakes {

template boost::asio::awaitable<bool> WsPeer<TlsWs>::perform(Action action);

}  // namespace qel_fakes
