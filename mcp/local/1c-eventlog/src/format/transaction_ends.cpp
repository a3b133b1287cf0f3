#include "format/transaction_ends.hpp"

namespace qel_eventlog_server::format::lgp {

void TransactionEnds::settle(std::string_view transaction, TransactionStatus& status) {
  switch (status) {
    case TransactionStatus::NotApplicable: return;
    case TransactionStatus::Committed:
    case TransactionStatus::RolledBack: remember(transaction, status); return;
    case TransactionStatus::Unfinished: break;
  }
  if (const auto found = ends_.find(transaction); found != ends_.end()) status = found->second;
}

void TransactionEnds::remember(std::string_view transaction, TransactionStatus status) {
  if (capacity_ == 0) return;
  if (const auto found = ends_.find(transaction); found != ends_.end()) {
    found->second = status;
    return;
  }
  if (ends_.size() >= capacity_) {
    ends_.erase(order_.front());
    order_.pop_front();
  }
  ends_.emplace(std::string(transaction), status);
  order_.emplace_back(transaction);
}

}  // namespace qel_eventlog_server::format::lgp
