/*
 * Changes the case of UTF-8 text with ICU. Lower-casing handles pure ASCII by itself and otherwise
 * cuts the text into runs at capital sigmas and malformed bytes, sending the runs in between to
 * ICU and appending the results in order. Upper-casing hands over the whole text in one call. Both
 * allow for output longer than the input, and an ICU failure ends the process.
 */
#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "qel_base/unicode.hpp"

namespace qel_base::unicode {
namespace {

constexpr char32_t kCapitalSigma = U'\u03A3';

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// ICU lower-cases whole strings and, in the root locale, only one mapping
// looks at context: capital sigma at a word end. Lower-casing runs that
// contain no capital sigma therefore equals mapping every character alone.
void lower_run(UCaseMap* map, std::string_view run, std::string& out) {
  if (run.empty()) return;
  // Earlier output stays in front of this offset; the run is written behind it.
  std::size_t start = out.size();
  // A generous first guess that usually avoids a second call; the surplus is cut off at the end.
  out.resize(start + run.size() * 3 + 4);
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = ucasemap_utf8ToLower(map, out.data() + start, static_cast<int32_t>(out.size() - start), run.data(),
                                   static_cast<int32_t>(run.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow ICU returns the full length it needs, so the second call gets exactly that much
    // room. The status must be reset, because ICU functions do nothing when handed a failure code.
    // A missing terminator in the exact-size buffer is only a warning.
    out.resize(start + static_cast<std::size_t>(n));
    status = U_ZERO_ERROR;
    n = ucasemap_utf8ToLower(map, out.data() + start, n, run.data(), static_cast<int32_t>(run.size()), &status);
  }
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "fatal: ICU lower-casing failed: %s\n", u_errorName(status));
    std::abort();
  }
  out.resize(start + static_cast<std::size_t>(n));
}

}  // namespace

std::string to_lower(std::string_view text) {
  // Empty text also takes this branch, so no case map is opened for it.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "fatal: ICU ucasemap_open failed: %s\n", u_errorName(status));
    std::abort();
  }

  std::string out;
  out.reserve(text.size());
  std::size_t run_start = 0;
  for (std::size_t i = 0; i < text.size();) {
    auto d = decode_at(text, i);
    // Ordinary characters just extend the current run. The loop relies on the decoder reporting a
    // non-zero length for malformed input as well.
    if (d.valid && d.code_point != kCapitalSigma) {
      i += d.length;
      continue;
    }
    // The pending run has to go out before the sigma or the bad bytes, or the order would change.
    lower_run(map.get(), text.substr(run_start, i - run_start), out);
    // Capital sigma becomes the non-final form even at a word end, where ICU would choose U+03C2.
    // Malformed bytes are copied unchanged.
    if (d.valid) append_utf8(out, U'\u03C3');
    else out.append(text.substr(i, d.length));
    i += d.length;
    run_start = i;
  }
  lower_run(map.get(), text.substr(run_start), out);
  return out;
}

std::string to_upper(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
  std::string out(text.size() * 3 + 4, '\0');
  int32_t n = 0;
  // If opening the map failed, the conversion is skipped and the failed status reaches the abort
  // below.
  if (U_SUCCESS(status)) {
    n = ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                             static_cast<int32_t>(text.size()), &status);
  }
  // Same retry as in lower_run, with n holding the required length.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<std::size_t>(n));
    status = U_ZERO_ERROR;
    n = ucasemap_utf8ToUpper(map.get(), out.data(), n, text.data(), static_cast<int32_t>(text.size()), &status);
  }
  if (U_FAILURE(status)) {
    std::fprintf(stderr, "fatal: ICU upper-casing failed: %s\n", u_errorName(status));
    std::abort();
  }
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace qel_base::unicode
