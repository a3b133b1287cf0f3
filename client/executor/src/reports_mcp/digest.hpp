// `digest`: the report the window builds, retold in a structured answer and
// a Russian text; no series points, references or tables reach it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "qel_exec_reports/reports/build.hpp"
#include "qel_exec_reports/reports/digest.hpp"
#include "qel_executor/collector/digest/change_marks.hpp"

namespace qel_executor::reports_mcp::digest {

using Json = nlohmann::json;
namespace reports = qel_exec_reports::reports;

class ReportsMcpError {
 public:
  enum class Kind : std::uint8_t { Store, UnknownTool, InvalidArgs, DigestEncoding, Unreadable };

  static ReportsMcpError store(std::string text) { return {Kind::Store, std::move(text)}; }
  // A store this build cannot read; the text is its reason.
  static ReportsMcpError unreadable(std::string reason) { return {Kind::Unreadable, std::move(reason)}; }
  // The name is the caller's text: no answer quotes it.
  static ReportsMcpError unknown_tool() { return {Kind::UnknownTool, {}}; }
  static ReportsMcpError invalid_args(std::string detail) { return {Kind::InvalidArgs, std::move(detail)}; }
  static ReportsMcpError encoding(std::string text) { return {Kind::DigestEncoding, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  std::string display() const;
  std::string human_message() const;
  std::string_view qel_code() const;
  std::int64_t rpc_code() const;

 private:
  ReportsMcpError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

struct DigestArgs {
  std::string infobase;
  reports::ReportPeriod period;
  std::optional<reports::ReportPeriod> compare;
};

// What the digest builds its report with.
struct ReportsContext {
  reports::build::ReportBuildContext build;
  std::shared_ptr<const qel_platform::Clock> clock;
  // Why this build cannot read the store as the call finds it.
  qel_exec_reports::UnreadableCheck unreadable;
};

boost::asio::awaitable<std::expected<Json, ReportsMcpError>> build(const std::string& tool, const Json& arguments,
                                                                   const ReportsContext& context);

std::expected<DigestArgs, std::string> parse_args(const Json& arguments, std::int64_t now);
std::optional<std::string> check_bounds(std::int64_t from, std::int64_t to);

reports::DigestBlock block_summary(const reports::ReportBlock& block, reports::ReportPeriod period);

std::vector<collector::digest::DigestChangeMark> change_marks(std::span<const qel_exec_reports::metrics::MomentRow> marks,
                                                              const std::string& infobase,
                                                              std::span<const reports::InfobaseRef> infobases);

// The text pieces.
std::string scope_text(const std::string& infobase, std::span<const reports::InfobaseRef> infobases);
std::string block_paragraph(std::size_t number, const reports::DigestBlock& block, bool all, std::int32_t offset);
std::vector<std::string> passport_warnings_text(const std::optional<reports::Passport>& passport);
std::string capitalize_first(std::string_view text);

// The whole text, `offset` the local offset of its dates.
std::string digest_text(const reports::ReportDocument& document, const std::vector<reports::DigestBlock>& blocks,
                        const std::optional<std::vector<collector::digest::DigestChangeMark>>& marks,
                        std::int32_t offset);

}  // namespace qel_executor::reports_mcp::digest
