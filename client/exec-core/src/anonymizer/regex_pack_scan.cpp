/*
 * Runs PCRE2 directly, so that many searches of one text share a single match buffer and one UTF-8
 * check. compile_scan_code adds counting callouts to the pattern and compiles it with its limits;
 * a TextScan then copies those limits into a context of its own and ties its budget to the
 * callouts. find_at fills the match buffer, and whole and group read from it, so they have meaning
 * only after find_at returned true and until the next search. The code, the text and the budget
 * are held by reference and must outlive the scan.
 */
#include "regex_pack_scan.hpp"

// Must come before the include: it makes the plain pcre2_ names stand for the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>

namespace qel_exec_core::anonymizer::regex_pack {

// Owns both PCRE2 objects, so copying is forbidden: a copy would free them twice. The free
// functions accept null, which lets a half-built one be destroyed.
struct ScanCode {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;

  ScanCode() = default;
  ScanCode(const ScanCode&) = delete;
  ScanCode& operator=(const ScanCode&) = delete;
  ~ScanCode() {
    pcre2_match_context_free(context);
    pcre2_code_free(code);
  }
};

// What a search changes is kept here, apart from ScanCode, so that several scans can use one
// compiled pattern.
struct TextScan::Data {
  pcre2_match_data* match = nullptr;
  pcre2_match_context* context = nullptr;  // the code's, with this scan's budget
  pcre2_jit_stack* jit_stack = nullptr;    // made when the default one is outgrown
  ~Data() {
    pcre2_jit_stack_free(jit_stack);
    pcre2_match_context_free(context);
    pcre2_match_data_free(match);
  }
};

namespace {

// The end of every key link of SECRET; a counting callout goes before the
// group closes.
constexpr std::string_view kLinkEnd = "[_-]+ )*";
constexpr std::string_view kCountedLinkEnd = "[_-]+ (?C1) )*";

// Deep backtracking (a long quoted value, a long chain of links) outgrows
// the JIT's default stack; one this large keeps such texts on the JIT.
constexpr std::size_t kLargeJitStack = 8 * 1024 * 1024;

// The link's end is looked for byte by byte, blanks included: a link spelled in another way gets
// no callout and is not counted. A pattern without links comes out unchanged.
std::string with_counted_links(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 64);
  std::size_t from = 0;
  for (std::size_t at = pattern.find(kLinkEnd); at != std::string_view::npos; at = pattern.find(kLinkEnd, from)) {
    out.append(pattern.substr(from, at - from));
    out.append(kCountedLinkEnd);
    from = at + kLinkEnd.size();
  }
  out.append(pattern.substr(from));
  return out;
}

// Zero lets the match go on, while a negative code ends the whole pcre2_match call with that code;
// a positive one would only make the engine backtrack. Links given up in backtracking stay spent.
// A text of 1000 bytes starts with 32 * 1000 + 1048576 = 1080576 links.
int count_link(pcre2_callout_block*, void* data) {
  auto* budget = static_cast<ScanBudget*>(data);
  if (budget->links_left == 0) return PCRE2_ERROR_CALLOUT;
  --budget->links_left;
  return 0;
}

std::string engine_message(int code) {
  if (code == PCRE2_ERROR_CALLOUT) return "search budget of the text spent";
  std::array<PCRE2_UCHAR, 256> buffer{};
  if (pcre2_get_error_message(code, buffer.data(), buffer.size()) < 0) return "PCRE2 error " + std::to_string(code);
  return reinterpret_cast<const char*>(buffer.data());
}

}  // namespace

std::shared_ptr<const ScanCode> compile_scan_code(std::string_view pattern, std::string_view stop_message) {
  // The defaults of qel_base::regex, so that both compilations match alike.
  const qel_base::regex::CompileOptions defaults;
  const std::string counted = with_counted_links(pattern);
  auto scan = std::make_shared<ScanCode>();
  int error = 0;
  PCRE2_SIZE offset = 0;
  scan->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(counted.data()), counted.size(),
                             PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C | PCRE2_DOLLAR_ENDONLY, &error, &offset,
                             nullptr);
  if (scan->code == nullptr) {
    // The offset counts in the pattern with its callouts, six bytes further on for every link
    // before it.
    stop(std::string(stop_message) + ": " + engine_message(error) + " at offset " + std::to_string(offset));
  }
  // The result is not needed: without JIT code pcre2_match runs the interpreter.
  pcre2_jit_compile(scan->code, PCRE2_JIT_COMPLETE);
  scan->context = pcre2_match_context_create(nullptr);
  if (scan->context == nullptr) stop("out of memory");
  pcre2_set_match_limit(scan->context, defaults.match_limit);
  pcre2_set_depth_limit(scan->context, defaults.depth_limit);
  pcre2_set_heap_limit(scan->context, defaults.heap_limit_kib);
  return scan;
}

TextScan::TextScan(const ScanCode& code, std::string_view text, ScanBudget& budget, bool checked)
    : code_(code), text_(text), budget_(budget), checked_(checked), data_(std::make_unique<Data>()) {
  data_->match = pcre2_match_data_create_from_pattern(code.code, nullptr);
  data_->context = pcre2_match_context_copy(code.context);
  if (data_->match == nullptr || data_->context == nullptr) stop("out of memory");
  // Set on this scan's copy of the context, as the code's own is shared. Two scans given one
  // budget draw on the same count.
  pcre2_set_callout(data_->context, count_link, &budget_);
}

TextScan::~TextScan() = default;

std::expected<bool, std::string> TextScan::find_at(std::size_t start) {
  const auto subject = reinterpret_cast<PCRE2_SPTR>(text_.data());
  // Skipping the check on text that is not UTF-8 is undefined behaviour in PCRE2, so `checked_` is
  // set only once a search has ended without an error.
  const std::uint32_t options = checked_ ? PCRE2_NO_UTF_CHECK : 0;
  int rc = pcre2_match(code_.code, subject, text_.size(), start, options, data_->match, data_->context);
  // The large stack is made once and stays assigned for later searches; if it is outgrown too, the
  // interpreter takes over below. A repeated search spends links from the budget again.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT && data_->jit_stack == nullptr) {
    data_->jit_stack = pcre2_jit_stack_create(32 * 1024, kLargeJitStack, nullptr);
    if (data_->jit_stack == nullptr) stop("out of memory");
    // With a null callback PCRE2 takes the last argument as the stack itself.
    pcre2_jit_stack_assign(data_->context, nullptr, data_->jit_stack);
    rc = pcre2_match(code_.code, subject, text_.size(), start, options, data_->match, data_->context);
  }
  // Beyond that the interpreter runs, bounded by the depth and heap limits.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    rc = pcre2_match(code_.code, subject, text_.size(), start, options | PCRE2_NO_JIT, data_->match, data_->context);
  }
  // Only "no match" is an answer; after any other error the caller must treat the text from
  // `start` on as unknown.
  if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) return std::unexpected(engine_message(rc));
  checked_ = true;
  return rc != PCRE2_ERROR_NOMATCH;
}

qel_base::regex::Match TextScan::whole() const {
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_->match);
  return {ov[0], ov[1]};
}

std::optional<qel_base::regex::Match> TextScan::group(std::string_view name) const {
  // PCRE2 wants a name that ends in NUL, which a string_view does not promise.
  const std::string z(name);
  const int n = pcre2_substring_number_from_name(code_.code, reinterpret_cast<PCRE2_SPTR>(z.c_str()));
  // A name the pattern lacks gives nullopt, so callers may ask for groups that only some patterns
  // have.
  if (n < 0 || static_cast<std::uint32_t>(n) >= pcre2_get_ovector_count(data_->match)) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_->match);
  // The group exists but took no part in this match. Group 3, for example, has its start in ov[6]
  // and its end in ov[7].
  if (ov[2 * n] == PCRE2_UNSET) return std::nullopt;
  return qel_base::regex::Match{ov[2 * n], ov[2 * n + 1]};
}

}  // namespace qel_exec_core::anonymizer::regex_pack
