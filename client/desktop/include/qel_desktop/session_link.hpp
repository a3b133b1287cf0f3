// The program's one road to the assistant service: the outbox that every
// sender uses, and the start slot that gives the session client the other
// end. A session whose loop has ended can be started again: the next start
// gets a fresh queue, and the outbox sends into it from then on.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "qel_exec_proto/ws_sender.hpp"

namespace qel_desktop {

class SessionLink final : public qel_exec_proto::WsSender {
 public:
  explicit SessionLink(boost::asio::any_io_executor executor);

  // The queue's sending end while no session runs: envelopes wait in it
  // for the first start.
  boost::asio::awaitable<std::expected<void, std::string>> send(qel_exec_proto::Envelope envelope) override;

  // The receiving end for a new session loop, or nothing while one runs.
  std::optional<qel_exec_proto::OutboundReceiver> take_for_start();
  // The loop has ended for good; a later start may run again.
  void loop_ended();
  bool running() const;

 private:
  boost::asio::any_io_executor executor_;
  mutable std::mutex mutex_;
  std::shared_ptr<qel_exec_proto::ChannelWsSender> sender_;
  std::optional<qel_exec_proto::OutboundReceiver> receiver_;
  bool running_ = false;
};

}  // namespace qel_desktop
