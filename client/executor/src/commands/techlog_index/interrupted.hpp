// What a killed move leaves and how it is settled. Before it copies, a move
// records its two places in the profile; the record goes when the move
// ends. A record found later belongs to a move that was cut off: when the
// profile already names the new place, the old files go and the copies
// take their final names; otherwise the copies go. Run at start-up, before
// the index commands exist, and by the next move or clear under its permit.
#pragma once

#include <filesystem>

#include <boost/asio/awaitable.hpp>

#include "commands/techlog_index/context.hpp"

namespace qel_executor::commands::techlog_index::interrupted {

boost::asio::awaitable<Refusable<void>> record_move(const TechlogIndexContext& context, const std::filesystem::path& from,
                                                    const std::filesystem::path& to);
// The move ended, whichever way; a failure is logged.
boost::asio::awaitable<void> forget_move(const TechlogIndexContext& context);
boost::asio::awaitable<void> settle_interrupted_move(const TechlogIndexContext& context);

}  // namespace qel_executor::commands::techlog_index::interrupted
