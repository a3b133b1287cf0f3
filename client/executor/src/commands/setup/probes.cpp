/*
 * Supplies the two facts the checklist cannot read from its own database. One probe calls a tool
 * for the state of the query store and decodes the answer strictly; the other combines the export
 * files in a folder with a mark in the metrics store. Failures of the tool call come back as
 * values for the card to word, while those of the export probe are logged and leave the matching
 * field empty.
 */
#include "commands/setup/probes.hpp"

#include <charconv>

#include <fmt/format.h>

#include "qel_base/unicode.hpp"
#include "qel_executor/commands/payload_records.hpp"
#include "qel_executor/setup/bsp_export.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::setup {
namespace {

namespace log = qel_observability;
constexpr std::string_view kProbesTarget = "qel::setup";

class ToolQueryStoreProbe final : public QueryStoreProbe {
 public:
  explicit ToolQueryStoreProbe(std::shared_ptr<setup_change::SetupToolCaller> caller) : caller_(std::move(caller)) {}
  asio::awaitable<std::expected<QueryStoreStatus, ProbeFailure>> status(Value connection) override {
    setup_change::StepCall call{.mcp_id = "1c-db-mssql",
                                .tool = "query_store_status",
                                .arguments = Value{{"include_top_queries", false}},
                                .settings = std::move(connection)};
    auto calling = caller_->call_step_tool(std::move(call));
    auto answer = co_await std::move(calling);
    // The code travels with the message because query_store_card picks the text for an untrusted
    // certificate by it.
    if (!answer) co_return std::unexpected(ProbeFailure{answer.error().message, answer.error().code});
    co_return read_query_store_status(*answer);
  }

 private:
  std::shared_ptr<setup_change::SetupToolCaller> caller_;
};

// Accepts a text only if all of it is one number: "+15" gives 15, while "15 ", an empty text and a
// value beyond 64 bits give nothing. from_chars does not take a leading plus, so it is removed
// first.
std::optional<std::int64_t> decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

class FolderExportProbe final : public BspExportProbe {
 public:
  FolderExportProbe(std::string root, std::shared_ptr<collector::update::SharedStore> metrics)
      : root_(std::move(root)), metrics_(std::move(metrics)) {}

  asio::awaitable<BspExportState> export_state(std::string name, std::optional<std::string> label) override {
    BspExportState state;
    // Only a plain folder name under the root is ever listed.
    // A root that is no absolute path here (the Windows root read on another
    // system) is not listed: only the mark counts then.
    const bool listable = std::filesystem::path(root_).is_absolute();
    if (listable && qel_executor::setup::bsp_export::export_dir_of_name(name)) {
      // The name is trimmed before it is joined to the root, so spaces around it in the profile do
      // not point to another folder.
      const std::filesystem::path folder = std::filesystem::path(root_) / std::string(qel_base::unicode::trim(name));
      auto files = qel_exec_history::bsp_history::files::list_export_files(folder);
      if (files) {
        // An absent folder is logged at debug level only, since an infobase may simply have no
        // exports yet. Any other listing error is a warning, and both leave the list empty.
        state.files = std::move(*files);
      } else if (files.error() == std::errc::no_such_file_or_directory) {
        log::debug(kProbesTarget, "setup.needs: bsp export dir absent", {{"dir", folder.string()}});
      } else {
        log::warn(kProbesTarget, "setup.needs: bsp export dir not listed", {{"dir", folder.string()}, {"error", files.error().message()}});
      }
    }
    // The key needs a label and the read needs a store; without either, the files found so far are
    // the whole answer.
    if (!label || !metrics_) co_return state;
    std::lock_guard lock(metrics_->mutex);
    auto value = metrics_->store.meta_get("bsp.history." + *label + ".last_export");
    if (!value) {
      log::warn(kProbesTarget, "setup.needs: bsp last export not read", {{"error", qel_metrics_store::to_string(value.error())}});
    } else if (*value) {
      // A mark that is not a plain number ends up the same as no mark.
      state.last_export = decimal(**value);
    }
    co_return state;
  }

 private:
  std::string root_;
  std::shared_ptr<collector::update::SharedStore> metrics_;
};

}  // namespace

std::shared_ptr<QueryStoreProbe> tool_query_store_probe(std::shared_ptr<setup_change::SetupToolCaller> caller) {
  return std::make_shared<ToolQueryStoreProbe>(std::move(caller));
}

// An answer that does not fit the schema becomes an ordinary failure with an internal code, so the
// card handles it like a failed call.
std::expected<QueryStoreStatus, ProbeFailure> read_query_store_status(const Value& answer) {
  auto decoded = payload_records::decode<payload_records::QueryStoreStatus>(answer);
  if (!decoded) return std::unexpected(ProbeFailure{"ответ не по схеме: " + decoded.error().message, "QEL_E_INTERNAL"});
  return QueryStoreStatus{decoded->state, decoded->readonly_reason, decoded->current_storage_size_mb,
                          decoded->max_storage_size_mb};
}

std::shared_ptr<BspExportProbe> folder_export_probe(std::string root,
                                                    std::shared_ptr<collector::update::SharedStore> metrics) {
  // Logged once at creation; export_state then skips the mark without a word.
  if (!metrics) {
    log::warn(kProbesTarget, "setup.needs: bsp export source has no metrics store; last export mark unavailable");
  }
  return std::make_shared<FolderExportProbe>(std::move(root), std::move(metrics));
}

}  // namespace qel_executor::commands::setup
