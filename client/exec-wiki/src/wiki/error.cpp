/*
 * Turns the wiki's error kinds into English and Russian texts and into the codes returned to a
 * tool's caller. A WikiMcpError holds a kind and one detail string, and each text or code is
 * chosen by a switch on the kind. UndoError has its own kinds and is converted by to_tool_error,
 * after which the codes of WikiMcpError apply. A new kind therefore needs an entry in several
 * switches.
 */
#include "qel_exec_wiki/wiki/error.hpp"

#include <fmt/format.h>

namespace qel_exec_wiki::wiki {
namespace {

constexpr std::string_view kInvalidArgs = "QEL_E_INVALID_ARGS";
constexpr std::string_view kInternal = "QEL_E_INTERNAL";
constexpr std::string_view kLargeDeletion = "QEL_E_WIKI_LARGE_DELETION_UNCONFIRMED";
constexpr std::string_view kDbRussian = "Внутренняя ошибка локальной БД wiki.";

}  // namespace

WikiMcpError WikiMcpError::repository(const WikiRepoError& error) {
  return {Kind::RepositoryFailed, qel_exec_core::db::to_string(error)};
}

WikiMcpError WikiMcpError::database(const qel_exec_core::db::ClientDbError& error) {
  return {Kind::DatabaseFailed, qel_exec_core::db::to_string(error)};
}

// Carries the error's plain text, whereas database() carries its to_string form. The two kinds
// also differ in their English prefix but share one Russian sentence.
WikiMcpError WikiMcpError::sqlite(const qel_exec_core::db::ClientDbError& error) {
  return {Kind::SqliteFailed, error.text()};
}

WikiMcpError WikiMcpError::contributions_http(std::string detail, std::optional<int> status) {
  WikiMcpError error{Kind::ContributionsHttp, std::move(detail)};
  // May be empty, for instance when no response came; qel_code then treats the failure as
  // internal.
  error.http_status_ = status;
  return error;
}

// There is no default case, so compiler warnings can point out a kind that was added without a
// text. The empty string after the switch serves only values outside the enum.
std::string WikiMcpError::english() const {
  switch (kind_) {
    case Kind::UnknownTool: return "unknown tool";
    case Kind::InvalidArguments: return "invalid arguments: " + value_;
    case Kind::PageNotFound: return "page not found: " + value_;
    case Kind::ProposalNotFound: return "proposal not found: " + value_;
    case Kind::ProposalAlreadyResolved: return "proposal already resolved (status=" + value_ + ")";
    case Kind::LargeDeletionUnconfirmed: return "large deletion is not confirmed: " + value_;
    case Kind::RepositoryFailed: return "repository error: " + value_;
    case Kind::DatabaseFailed: return "database error: " + value_;
    case Kind::SqliteFailed: return "sqlite error: " + value_;
    case Kind::SerializationFailed: return "internal serialization error: " + value_;
    case Kind::ContributionsHttp: return "contributions http error: " + value_;
    case Kind::SubmitNotConfigured: return "wiki.submit_contribution not configured (no http client or keyring)";
    case Kind::PageIdentityUnavailable: return "wiki page identity unavailable";
    case Kind::ContributorPseudonym: return "contributor pseudonym error: " + value_;
  }
  return {};
}

std::string WikiMcpError::russian() const {
  switch (kind_) {
    case Kind::UnknownTool: return "Такой инструмент не найден в 1d-evid MCP.";
    case Kind::InvalidArguments: return "Невалидные аргументы: " + value_;
    case Kind::PageNotFound: return fmt::format("Страница '{}' не найдена в wiki.", value_);
    case Kind::ProposalNotFound: return fmt::format("Предложение '{}' не найдено.", value_);
    case Kind::ProposalAlreadyResolved: return fmt::format("Предложение уже обработано (status={}).", value_);
    // The proposal id held in the value appears only in the English text.
    case Kind::LargeDeletionUnconfirmed: return "Правка удаляет большую часть страницы — нужно отдельное подтверждение";
    case Kind::RepositoryFailed:
    case Kind::DatabaseFailed:
    // The three database kinds drop their detail here; it can be read only through english().
    case Kind::SqliteFailed: return std::string(kDbRussian);
    case Kind::SerializationFailed: return "Внутренняя ошибка сериализации wiki-данных.";
    case Kind::ContributionsHttp: return "Сбой отправки контрибуции на сервер: " + value_;
    case Kind::SubmitNotConfigured:
      return "MCP tool 'wiki.submit_contribution' недоступен: HTTP клиент или keychain не подключены к экземпляру WikiMcp.";
    case Kind::PageIdentityUnavailable: return "Не удалось прочитать соль страницы из хранилища ключей.";
    case Kind::ContributorPseudonym: return "Ошибка contributor_pseudonym в keychain: " + value_;
  }
  return {};
}

std::string_view WikiMcpError::qel_code() const {
  switch (kind_) {
    case Kind::UnknownTool:
    case Kind::InvalidArguments:
    case Kind::PageNotFound:
    case Kind::ProposalNotFound:
    case Kind::ProposalAlreadyResolved: return kInvalidArgs;
    case Kind::LargeDeletionUnconfirmed: return kLargeDeletion;
    case Kind::ContributionsHttp:
      // A 4xx answer is put down to the arguments: 404 gives kInvalidArgs, while 500 or no status
      // at all gives kInternal.
      return http_status_ && *http_status_ >= 400 && *http_status_ <= 499 ? kInvalidArgs : kInternal;
    // A kind not listed above counts as internal until it is given a case.
    default: return kInternal;
  }
}

// These are the JSON-RPC codes for an internal error and for invalid params. An unconfirmed large
// deletion has a QEL code of its own but still maps to -32602, as it is not kInternal.
std::int64_t WikiMcpError::rpc_code() const { return qel_code() == kInternal ? -32603 : -32602; }

UndoError UndoError::database(const qel_exec_core::db::ClientDbError& error) { return {Kind::Database, error.text()}; }

// The later ids are joined into one text at once: 12 and 15 become "12, 15", which both language
// texts insert as it is.
UndoError UndoError::not_latest(std::int64_t id, std::vector<std::int64_t> later) {
  UndoError error{Kind::NotLatest, std::to_string(id)};
  error.later_ = fmt::format("{}", fmt::join(later, ", "));
  return error;
}

std::string UndoError::english() const {
  switch (kind_) {
    case Kind::NotFound: return fmt::format("change_id {} not found", value_);
    case Kind::NoUndoWindow: return fmt::format("change_id {} has no undo window (undo_until_at is NULL)", value_);
    // For this kind the value is the end of the window, not the change id that the neighbouring
    // kinds hold.
    case Kind::Expired: return fmt::format("undo window expired at {} (now is {})", value_, now_);
    case Kind::Payload: return "payload serialization error: " + value_;
    case Kind::Repository: return "repository error: " + value_;
    case Kind::Database: return "database error: " + value_;
    case Kind::PageWrite:
    // Shares the English text of a failed page write, but to_tool_error separates the two: this
    // kind becomes an invalid-arguments error, PageWrite a repository error.
    case Kind::DeleteUnsupported: return "page write failed: " + value_;
    case Kind::NotLatest:
      return fmt::format("change_id {} is not the page's latest change; undo the later changes first: {}", value_, later_);
  }
  return {};
}

// Gives no text for the kinds that report an inner failure, such as Payload or Database. A caller
// has to test the result unless it knows the kind has a text.
std::optional<std::string> UndoError::russian_detail() const {
  switch (kind_) {
    case Kind::NotFound: return fmt::format("change_id {} не найден", value_);
    case Kind::NoUndoWindow: return fmt::format("change_id {} не имеет окна отката", value_);
    case Kind::Expired: return fmt::format("окно отката истекло {} (now={})", value_, now_);
    case Kind::NotLatest:
      return fmt::format("change_id {} — не последнее изменение страницы; сначала откатите более поздние: {}", value_, later_);
    case Kind::DeleteUnsupported: return value_;
    default: return std::nullopt;
  }
}

WikiMcpError UndoError::to_tool_error() const {
  switch (kind_) {
    case Kind::NoUndoWindow:
      // Has its own wording, which names the NULL column, instead of the shorter text from
      // russian_detail.
      return WikiMcpError::invalid_arguments(fmt::format("change_id {} не имеет окна отката (undo_until_at = NULL)", value_));
    case Kind::NotFound:
    case Kind::Expired:
    case Kind::NotLatest:
    // Dereferenced without a test, which holds because each of these four kinds has a text in
    // russian_detail. A kind added to this group needs one there first.
    case Kind::DeleteUnsupported: return WikiMcpError::invalid_arguments(*russian_detail());
    case Kind::Payload: return WikiMcpError::serialization(value_);
    // The value is already a finished text, so it is carried over with its kind and not formatted
    // again.
    case Kind::Repository: return WikiMcpError::carrying(WikiMcpError::Kind::RepositoryFailed, value_);
    case Kind::Database: return WikiMcpError::carrying(WikiMcpError::Kind::SqliteFailed, value_);
    // Rebuilt as a validation error of the repository, so it ends with the internal code and not
    // as a fault in the arguments.
    case Kind::PageWrite: return WikiMcpError::repository(WikiRepoError::validation(value_));
  }
  return WikiMcpError::invalid_arguments(english());
}

}  // namespace qel_exec_wiki::wiki
