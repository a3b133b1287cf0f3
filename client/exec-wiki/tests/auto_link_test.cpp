/*
 * Runs extract_links over small page bodies and compares the whole result, so targets, offsets and
 * order must all match. Each case is one named test.
 */
#include <gtest/gtest.h>

#include "qel_exec_wiki/wiki/auto_link.hpp"

namespace qel_exec_wiki::wiki::auto_link {
namespace {

struct LinkCase {
  const char* name;
  std::string body;
  std::vector<ExtractedLink> links;
};

class WikiLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(WikiLinks, ExtractsDistinctTargetsInOffsetOrder) { EXPECT_EQ(extract_links(GetParam().body), GetParam().links); }

INSTANTIATE_TEST_SUITE_P(
    Bodies, WikiLinks,
    ::testing::Values(LinkCase{"empty", "", {}},
                      LinkCase{"at_start", "[[a]]", {{"a", 0}}},
                      LinkCase{"malformed", "[[-a]] [[a-]] [[]] [[a b]] [[a.b]] [[ a]] [[слово]]", {}},
                      LinkCase{"mixed_case", "[[a-b_C9]] [[A]] [[a]]", {{"a-b_C9", 0}, {"A", 11}, {"a", 17}}},
                      LinkCase{"triple_bracket", "[[[a]]]", {{"a", 1}}},
                      LinkCase{"repeat_dropped", "x [[a]] y [[b]] z [[a]]", {{"a", 2}, {"b", 10}}},
                      LinkCase{"long_id", "[[" + std::string(300, 'x') + "]]", {{std::string(300, 'x'), 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_exec_wiki::wiki::auto_link
