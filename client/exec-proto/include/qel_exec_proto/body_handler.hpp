// A handler object around a command body: `Body` has
// `awaitable<IpcOutcome> run(Envelope request) const`, and the body holds a
// copy of the request, so nothing it reads belongs to the caller.
#pragma once

#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_proto/ipc.hpp"

namespace qel_exec_proto {

template <class Body>
class BodyHandler final : public IpcHandler {
 public:
  explicit BodyHandler(Body body) : body_(std::move(body)) {}
  boost::asio::awaitable<IpcOutcome> handle(const Envelope& request) const override { return body_.run(request); }

 private:
  Body body_;
};

template <class Body>
std::shared_ptr<const IpcHandler> make_handler(Body body) {
  return std::make_shared<const BodyHandler<Body>>(std::move(body));
}

}  // namespace qel_exec_proto
