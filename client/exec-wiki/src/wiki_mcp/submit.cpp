/*
 * Sends a wiki contribution to the contributions service with its personal data masked. A
 * submission goes through fixed stages: get the session, put pseudonyms back in place of restored
 * values, parse, mask in two passes, add the page reference and the contributor's pseudonym, then
 * send. A failure at any stage ends the call with a wiki error, and the contribution is not
 * submitted. The request's text is taken from the masked value, never from the parsed arguments.
 */
#include "qel_exec_wiki/wiki_mcp/submit.hpp"

#include <boost/asio/co_spawn.hpp>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/mapping_mask.hpp"
#include "qel_exec_wiki/contribution_identity.hpp"
#include "qel_exec_wiki/wiki/args.hpp"
#include "qel_observability/log.hpp"
#include "wiki_mcp/handlers.hpp"

namespace qel_exec_wiki::wiki_mcp {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace http = contributions_http;
using wiki::WikiMcpError;
constexpr std::string_view kSubmitTarget = "qel::wiki";

// What parse leaves behind: page_id is set only together with a page_version of at least 1, a
// version of 0 means no page, related_skill_id is never an empty string, and content_metadata is
// always an object.
struct SubmitArgs {
  std::string content_anonymized;
  std::optional<std::string> page_id;
  std::int64_t page_version = 0;
  std::optional<std::string> related_skill_id;
  Json content_metadata = Json::object();
};

bool is_whitespace_only(std::string_view text) { return qel_base::unicode::trim(text).empty(); }

std::expected<SubmitArgs, WikiMcpError> parse(const Json& arguments) {
  if (auto object = wiki::args::require_object(arguments); !object) return std::unexpected(std::move(object.error()));
  SubmitArgs out;
  const auto page_id = arguments.find("page_id");
  const auto version = arguments.find("page_version");
  const auto together = [] { return WikiMcpError::invalid_arguments("page_id и положительный page_version нужны вместе"); };
  // The pair is all or nothing: both absent is fine, either one alone is refused. Presence of the
  // key is what counts, so a page_id of null without a version is refused too.
  if (version != arguments.end()) {
    const bool id_ok = page_id != arguments.end() && page_id->is_string() && !page_id->get_ref<const std::string&>().empty();
    // The JSON library reports unsigned numbers as integers too, and stores a non-negative number
    // parsed from text as unsigned; a signed one can come from a value built in code. Hence two
    // tests: a parsed 3 passes the unsigned one, -1 and 0 pass neither, and 2.0 is no integer at
    // all.
    const bool version_ok = version->is_number_integer() && !version->is_number_unsigned() && version->get<std::int64_t>() >= 1;
    // The upper bound keeps the later cast in range: 9223372036854775808 is refused, as it would
    // turn negative.
    const bool unsigned_ok = version->is_number_unsigned() && version->get<std::uint64_t>() >= 1 &&
                             version->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
    if (!id_ok || !(version_ok || unsigned_ok)) return std::unexpected(together());
    out.page_id = page_id->get<std::string>();
    out.page_version = unsigned_ok ? static_cast<std::int64_t>(version->get<std::uint64_t>()) : version->get<std::int64_t>();
  } else if (page_id != arguments.end()) {
    return std::unexpected(together());
  }
  auto content = wiki::args::arg_string(arguments, "content_anonymized");
  if (!content) return std::unexpected(std::move(content.error()));
  if (is_whitespace_only(*content)) {
    return std::unexpected(WikiMcpError::invalid_arguments("'content_anonymized' не может быть пустой строкой"));
  }
  out.content_anonymized = std::move(*content);
  // Missing, null and "" all mean no skill; a value of another type is an error.
  if (const auto skill = arguments.find("related_skill_id"); skill != arguments.end() && !skill->is_null()) {
    if (!skill->is_string()) {
      return std::unexpected(WikiMcpError::invalid_arguments("'related_skill_id' должен быть строкой или null"));
    }
    if (!skill->get_ref<const std::string&>().empty()) out.related_skill_id = skill->get<std::string>();
  }
  if (const auto metadata = arguments.find("content_metadata"); metadata != arguments.end() && !metadata->is_null()) {
    if (!metadata->is_object()) {
      return std::unexpected(WikiMcpError::invalid_arguments("'content_metadata' должен быть JSON-объектом"));
    }
    out.content_metadata = *metadata;
  }
  // These two keys are reserved for submit, which fills them from the checked page_id and
  // page_version. Erasing them here means a caller's own values never go out, even when no page is
  // given.
  out.content_metadata.erase("client_page_ref");
  out.content_metadata.erase("client_page_version");
  return out;
}

// Holds just what must pass the mask. The page's id and version stay out: the id is used later
// only to derive a reference.
Json outbound_value(const SubmitArgs& args) {
  Json value{{"content_anonymized", args.content_anonymized}, {"content_metadata", args.content_metadata}};
  if (args.related_skill_id) value["related_skill_id"] = *args.related_skill_id;
  return value;
}

// A failed mask is reported as an internal error, while personal data left in the text is the
// caller's to mend, so the kinds found are listed, joined with ", ".
WikiMcpError refusal_error(const outbound_mask::Refusal& refusal) {
  if (refusal.kind == outbound_mask::Refusal::Kind::MaskFailed) return WikiMcpError::serialization("masking failed");
  std::string names;
  for (const std::string& category : refusal.categories) names += (names.empty() ? "" : ", ") + category;
  return WikiMcpError::invalid_arguments("в тексте остались персональные данные (" + names +
                                         "): замаскируйте их и отправьте снова");
}

Json result_of(const http::SubmitContributionResponse& response) {
  return Json{{"contribution_id", response.contribution_id},
              {"status", response.status},
              {"received_at", response.received_at},
              {"retraction_until_at", response.retraction_until_at},
              {"auto_check_results", response.auto_check_results}};
}

// Goes through text because the two JSON types keep their members in different containers; the
// keys come out in the order dump writes them.
nlohmann::ordered_json ordered(const Json& value) { return nlohmann::ordered_json::parse(value.dump()); }

class Submitter final : public ContributionSubmitter {
 public:
  explicit Submitter(SubmitDeps deps) : deps_(std::move(deps)) {}

  asio::awaitable<ToolResult> submit(
      Json arguments, std::optional<qel_exec_core::anonymizer::contour_reverse::RestoredSpans> restored) override;

 private:
  SubmitDeps deps_;
};

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<ToolResult> Submitter::submit(
    Json arguments, std::optional<qel_exec_core::anonymizer::contour_reverse::RestoredSpans> restored) {
  // The session comes first: its error is returned before the arguments are looked at, and its
  // key, tenant, secret store and client serve the later stages.
  auto context = co_await contributions_session::acquire_context(*deps_.state, deps_.outbound.db.get());
  if (!context) co_return std::unexpected(std::move(context.error()));
  // The service's restored values go as their pseudonyms, and every known
  // value it wrote in clear alike (and so as the labels of their kinds).
  if (restored) {
    // The arguments are moved away here and must be replaced by the result. This precedes parse,
    // so its checks, such as the one for blank content, apply to the text with pseudonyms in it.
    auto written = handlers::written_arguments(std::move(arguments), restored);
    if (!written) co_return std::unexpected(std::move(written.error()));
    arguments = std::move(*written);
  }
  const auto origin = restored ? outbound_mask::Origin::Service : outbound_mask::Origin::Unknown;
  auto args = parse(arguments);
  if (!args) co_return std::unexpected(std::move(args.error()));

  Json value = outbound_value(*args);
  auto premasked = co_await outbound_mask::premask(deps_.outbound, std::string("wiki.submit_contribution"),
                                                   std::move(value), context->access_key, origin);
  if (!premasked) co_return std::unexpected(refusal_error(premasked.error()));
  // Read after the first pass has been awaited, so the second pass works with the mapping as it
  // stands at that point.
  auto mapping = co_await qel_exec_core::anonymizer::mapping_mask::current(*deps_.outbound.db);
  if (!mapping) co_return std::unexpected(WikiMcpError::serialization(qel_exec_core::anonymizer::to_string(mapping.error())));
  auto masked = outbound_mask::finish(std::move(*premasked), (*mapping)->remasker());
  if (!masked) co_return std::unexpected(refusal_error(masked.error()));

  http::SubmitContributionRequest request;
  request.content_anonymized = (*masked)["content_anonymized"].get<std::string>();
  if (masked->contains("related_skill_id")) request.related_skill_id = (*masked)["related_skill_id"].get<std::string>();
  request.content_metadata = ordered((*masked)["content_metadata"]);
  // Added after masking, so the mask never alters the reference or the version, and after the
  // metadata is assigned, which would otherwise overwrite both.
  if (args->page_id) {
    auto page_ref = co_await contribution_identity::client_page_ref(deps_.blocking, context->secret_store,
                                                                    deps_.outbound.random, context->tenant_id,
                                                                    *args->page_id);
    if (!page_ref) {
      // Logs a fixed reason and leaves the page's id out of the log.
      log::warn(kSubmitTarget, "contribution preparation failed", {{"reason", "page_identity_unavailable"}});
      co_return std::unexpected(WikiMcpError::page_identity_unavailable());
    }
    request.content_metadata["client_page_ref"] = std::move(*page_ref);
    request.content_metadata["client_page_version"] = args->page_version;
  }
  auto pseudonym = co_await contribution_identity::load_pseudonym(deps_.blocking, context->secret_store,
                                                                  deps_.outbound.random, context->tenant_id);
  // A contribution does not go out without a pseudonym: failing to load one ends the call before
  // the send.
  if (!pseudonym) co_return std::unexpected(WikiMcpError::contributor_pseudonym(pseudonym.error().text()));
  request.contributor_pseudonym = pseudonym->value;

  auto submitted = co_await context->client->submit(context->access_key, std::move(request));
  if (!submitted) {
    const auto& error = submitted.error();
    // A status is passed on only for an error of the Http kind; for the others it is left empty
    // rather than given as a number that means nothing.
    co_return std::unexpected(WikiMcpError::contributions_http(
        error.text(), error.kind() == http::ContributionsError::Kind::Http ? std::optional<int>(error.status()) : std::nullopt));
  }
  log::info(kSubmitTarget, "wiki.submit_contribution ok",
            {{"contribution_id", submitted->contribution_id}, {"status", submitted->status}});
  co_return result_of(*submitted);
}

#pragma GCC diagnostic pop

}  // namespace

// Gives callers the interface alone, as the class is local to this code. The tool dispatch treats
// a null submitter as not configured; this function never returns null.
std::shared_ptr<ContributionSubmitter> contribution_submitter(SubmitDeps deps) {
  return std::make_shared<Submitter>(std::move(deps));
}

}  // namespace qel_exec_wiki::wiki_mcp
