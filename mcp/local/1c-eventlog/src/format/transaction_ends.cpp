/*
 * Gives events still marked unfinished the outcome of their transaction. settle stores each
 * committed or rolled-back status through remember and looks up unfinished ones, first in the
 * one-entry shortcut, then in the map.
 */
#include "format/transaction_ends.hpp"

namespace qel_eventlog_server::format::lgp {

void TransactionEnds::settle(std::string_view transaction, TransactionStatus& status) {
  switch (status) {
    case TransactionStatus::NotApplicable: return;
    case TransactionStatus::Committed:
    case TransactionStatus::RolledBack: remember(transaction, status); return;
    case TransactionStatus::Unfinished: break;
  }
  if (last_status_ && transaction == last_transaction_) {
    status = *last_status_;
    return;
  }
  // With no end remembered, the status stays Unfinished.
  if (const auto found = ends_.find(transaction); found != ends_.end()) status = found->second;
}

void TransactionEnds::remember(std::string_view transaction, TransactionStatus status) {
  if (capacity_ == 0) return;
  if (last_status_ && transaction == last_transaction_) {
    *last_status_ = status;
    return;
  }
  // A repeated end changes the status but not its place in order_, which thus holds each key of
  // ends_ once.
  if (const auto found = ends_.find(transaction); found != ends_.end()) {
    found->second = status;
    last_transaction_ = transaction;
    last_status_ = &found->second;
    return;
  }
  // With a capacity of 2, ends A, B and C leave B and C: A goes before C is added.
  if (ends_.size() >= capacity_) {
    if (order_.front() == last_transaction_) last_status_ = nullptr;
    ends_.erase(order_.front());
    order_.pop_front();
  }
  const auto [added, inserted] = ends_.emplace(std::string(transaction), status);
  order_.emplace_back(transaction);
  last_transaction_ = transaction;
  last_status_ = &added->second;
}

}  // namespace qel_eventlog_server::format::lgp
