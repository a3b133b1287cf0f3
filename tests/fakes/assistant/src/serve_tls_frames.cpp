/*
 * Holds the TLS instance of read_loop, which accept calls.
 */
#include "serve_ws_frames.hpp"

namespace qel_fakes::serving {

template asio::awaitable<void> read_loop<TlsWs>(TlsWs& ws, std::size_t index, Journal& journal);

}  // namespace qel_fakes::serving
