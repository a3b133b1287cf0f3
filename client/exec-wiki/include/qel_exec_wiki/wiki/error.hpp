// The failure of a knowledge-base tool call or window command, with its
// English text, Russian text, program code and JSON-RPC code, and the
// failure of undoing one change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_exec_wiki/wiki/records.hpp"

namespace qel_exec_wiki::wiki {

class WikiMcpError {
 public:
  enum class Kind : std::uint8_t {
    UnknownTool,
    InvalidArguments,
    PageNotFound,
    ProposalNotFound,
    ProposalAlreadyResolved,
    LargeDeletionUnconfirmed,
    RepositoryFailed,
    DatabaseFailed,
    SqliteFailed,
    SerializationFailed,
    ContributionsHttp,
    SubmitNotConfigured,
    PageIdentityUnavailable,
    ContributorPseudonym,
  };

  // The name is the caller's text: no text of the error quotes it.
  static WikiMcpError unknown_tool() { return {Kind::UnknownTool, {}}; }
  static WikiMcpError invalid_arguments(std::string detail) { return {Kind::InvalidArguments, std::move(detail)}; }
  static WikiMcpError page_not_found(std::string id) { return {Kind::PageNotFound, std::move(id)}; }
  static WikiMcpError proposal_not_found(std::string id) { return {Kind::ProposalNotFound, std::move(id)}; }
  static WikiMcpError already_resolved(ProposalStatus status) {
    return {Kind::ProposalAlreadyResolved, std::string(text_of(status))};
  }
  static WikiMcpError large_deletion_unconfirmed(std::string id) { return {Kind::LargeDeletionUnconfirmed, std::move(id)}; }
  static WikiMcpError repository(const WikiRepoError& error);
  static WikiMcpError database(const qel_exec_core::db::ClientDbError& error);
  // One SQL statement's failure, by its database-layer text.
  static WikiMcpError sqlite(const qel_exec_core::db::ClientDbError& error);
  static WikiMcpError serialization(std::string detail) { return {Kind::SerializationFailed, std::move(detail)}; }
  // `status` is the answer's HTTP status when the service gave one.
  static WikiMcpError contributions_http(std::string detail, std::optional<int> status);
  static WikiMcpError submit_not_configured() { return {Kind::SubmitNotConfigured, {}}; }
  static WikiMcpError page_identity_unavailable() { return {Kind::PageIdentityUnavailable, {}}; }
  static WikiMcpError contributor_pseudonym(std::string detail) { return {Kind::ContributorPseudonym, std::move(detail)}; }
  // A kind with the text its payload already has.
  static WikiMcpError carrying(Kind kind, std::string value) { return {kind, std::move(value)}; }

  Kind kind() const { return kind_; }
  // The payload as it stands inside the texts.
  const std::string& value() const { return value_; }
  std::string english() const;
  std::string russian() const;
  // "QEL_E_INVALID_ARGS", "QEL_E_INTERNAL" or "QEL_E_WIKI_LARGE_DELETION_UNCONFIRMED".
  std::string_view qel_code() const;
  // -32602 for the caller's faults, -32603 for internal ones.
  std::int64_t rpc_code() const;

 private:
  WikiMcpError(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}
  Kind kind_;
  std::string value_;
  std::optional<int> http_status_;
};

class UndoError {
 public:
  enum class Kind : std::uint8_t {
    NotFound, NoUndoWindow, Expired, Payload, Repository, Database, PageWrite, NotLatest, DeleteUnsupported };

  static UndoError not_found(std::int64_t id) { return {Kind::NotFound, std::to_string(id)}; }
  static UndoError no_undo_window(std::int64_t id) { return {Kind::NoUndoWindow, std::to_string(id)}; }
  static UndoError expired(std::string undo_until_at, std::string now) {
    UndoError error{Kind::Expired, std::move(undo_until_at)};
    error.now_ = std::move(now);
    return error;
  }
  static UndoError payload(std::string detail) { return {Kind::Payload, std::move(detail)}; }
  static UndoError repository(const WikiRepoError& error) { return {Kind::Repository, qel_exec_core::db::to_string(error)}; }
  static UndoError database(const qel_exec_core::db::ClientDbError& error);
  static UndoError page_write(std::string detail) { return {Kind::PageWrite, std::move(detail)}; }
  // Undoing a change under later ones would write its old text over theirs.
  static UndoError not_latest(std::int64_t id, std::vector<std::int64_t> later);
  // A logged deletion; the user is told plainly that it cannot be undone.
  static UndoError delete_unsupported() { return {Kind::DeleteUnsupported, "откат удаления страницы не поддерживается"}; }

  Kind kind() const { return kind_; }
  std::string english() const;
  // The Russian detail of the caller's faults; the internal ones have none.
  std::optional<std::string> russian_detail() const;
  // As the tool answers it.
  WikiMcpError to_tool_error() const;

 private:
  UndoError(Kind kind, std::string value) : kind_(kind), value_(std::move(value)) {}
  Kind kind_;
  std::string value_;  // the id, undo_until_at, or the carried text
  std::string now_;
  std::string later_;  // the later change ids, comma-separated
};

}  // namespace qel_exec_wiki::wiki
