// `wiki.submit_contribution`: the assistant's text is masked by the same
// pipeline as an uploaded page before it is sent, whatever it already says.
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "qel_exec_wiki/contributions_session.hpp"
#include "qel_exec_wiki/outbound_mask.hpp"
#include "qel_exec_wiki/wiki_mcp/server.hpp"

namespace qel_exec_wiki::wiki_mcp {

struct SubmitDeps {
  std::shared_ptr<contributions_session::ContributionsState> state;
  outbound_mask::OutboundDeps outbound;  // its database is also where the profile is read
  boost::asio::any_io_executor blocking;
};

std::shared_ptr<ContributionSubmitter> contribution_submitter(SubmitDeps deps);

}  // namespace qel_exec_wiki::wiki_mcp
