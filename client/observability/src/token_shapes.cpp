#include "token_shapes.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "qel_base/regex.hpp"
#include "qel_base/unicode.hpp"

namespace qel_observability::password_forms {

namespace {

// A token of `shape` (read as written: "T1." of a query is no "t1."
// token) standing whole, no letter, digit or "_" on either side.
TokenShape shaped(std::vector<std::string_view> prefixes, std::string_view shape,
                  std::vector<std::string_view> marks = {}) {
  return {std::move(prefixes),
          R"re((?<! [A-Za-z0-9_] ) (?P<value> (?-i: )re" + std::string(shape) + R"re( ) ) (?! [A-Za-z0-9_] ))re",
          std::move(marks)};
}

}  // namespace

// Each shape as the default rule set of gitleaks gives it (its
// config/gitleaks.toml for v8.25.0 and later), where its secret has letters
// of its own before the random part or a fixed structure: the rule's prefix,
// alphabet and length (a length with no end after it in that rule is a
// least one) and its allowlist. A token stands whole (no letter, digit or
// "_" after it), a rule's end condition of a blank, a quote or ";" kept
// where an ordinary name would otherwise lose its tail (Square's). The
// rules that take any value after a provider's name are the key forms';
// those whose secret has no prefix of its own stand only beside their
// provider's name (`gated_shapes`). Where a provider's secret stands there
// only beside its name, or not at all, its published prefix and length
// make the row.
std::vector<TokenShape> token_shapes() {
  return {
      // GitHub, GitLab
      shaped({"ghp_", "gho_", "ghu_", "ghs_", "ghr_"}, R"re(gh[pousr]_ [A-Za-z0-9]{36,})re"),
      shaped({"github_pat_"}, R"re(github_pat_ [A-Za-z0-9_]{82,})re"),
      shaped({"glpat-", "glrt-"},
             R"re((?: glpat- | glrt- (?: t [0-9] _ )? ) [A-Za-z0-9_-]{20,300} (?: \. [0-9a-z]{9} )?)re"),
      shaped({"gldt-", "glffct-", "glft-", "glsoat-", "glimt-", "glagent-", "gloas-"},
             R"re((?: gldt | glffct | glft | glsoat ) - [A-Za-z0-9_-]{20,} | glimt- [A-Za-z0-9_-]{25,}
                  | glagent- [A-Za-z0-9_-]{50,} | gloas- [A-Za-z0-9_-]{64,})re"),
      shaped({"glcbt-"}, R"re(glcbt- [A-Za-z0-9]{1,5} _ [A-Za-z0-9_-]{20,})re"),
      shaped({"glptt-", "GR1348941"}, R"re(glptt- [0-9a-f]{40,} | GR1348941 [A-Za-z0-9_-]{20,})re"),
      // Slack: bot (and legacy bot), user, legacy and workspace tokens, app
      // and configuration tokens; each holds its rule's digits
      shaped({"xox", "xapp-"},
             R"re(xoxb- [0-9]{10,13} - [0-9]{10,13} [A-Za-z0-9-]* | xoxb- [0-9]{8,14} - [A-Za-z0-9]{18,}
                  | xox[pe] (?: - [0-9]{10,13} ){3} - [A-Za-z0-9-]{28,} | xox[os] (?: - [0-9]+ ){3} - [A-Fa-f0-9]+
                  | xox[ar] - (?: [0-9] - )? [A-Za-z0-9]{8,} | (?i: xoxe\. xox[bp] - [0-9] - [A-Z0-9]{163,}
                  | xoxe- [0-9] - [A-Z0-9]{146,} | xapp- [0-9] - [A-Z0-9]+ - [0-9]+ - [a-z0-9]+ ))re"),
      // Stripe's secret, restricted and webhook keys
      shaped({"sk_live_", "sk_test_", "sk_prod_", "rk_live_", "rk_test_", "rk_prod_", "whsec_"},
             R"re([sr]k_ (?: live | test | prod ) _ [0-9A-Za-z]{10,99} | whsec_ [A-Za-z0-9]{32,})re"),
      // npm, PyPI (a macaroon's base64), RubyGems, Clojars
      shaped({"npm_"}, R"re(npm_ [A-Za-z0-9]{36})re"),
      shaped({"pypi-"}, R"re(pypi-AgE [A-Za-z0-9_-]{50,})re"),
      shaped({"rubygems_"}, R"re(rubygems_ [a-f0-9]{48})re"),
      shaped({"CLOJARS_"}, R"re(CLOJARS_ [A-Za-z0-9]{60})re"),
      // Hugging Face's user and organization tokens
      shaped({"hf_", "api_org_"}, R"re(hf_ [A-Za-z0-9]{34} | api_org_ [A-Za-z]{34})re"),
      // Google's API keys, OAuth access tokens and OAuth clients' secrets
      shaped({"AIza", "ya29."}, R"re(AIza [0-9A-Za-z_-]{35} | ya29\. [0-9A-Za-z_-]{20,})re"),
      shaped({"GOCSPX-"}, R"re(GOCSPX- [A-Za-z0-9_-]{28})re"),
      // Amazon's access key ids and Bedrock's API keys
      // (the rule's allowlist keeps the documentation's "…EXAMPLE" ids)
      shaped({"A3T", "AKIA", "ASIA", "ABIA", "ACCA"},
             R"re((?: A3T [A-Z0-9] | AKIA | ASIA | ABIA | ACCA ) [A-Z2-7]{16} (?<! EXAMPLE ))re"),
      shaped({"ABSK", "bedrock-api-key-"},
             R"re(ABSK [A-Za-z0-9+/]{109,269} ={0,2} | bedrock-api-key-YmVkcm9jay5hbWF6b25hd3MuY29t [A-Za-z0-9+/]* ={0,2})re"),
      // an Azure AD application's client secret: its fourth character a
      // digit, then "Q~"
      shaped({}, R"re([A-Za-z0-9_~.]{3} [0-9] Q~ [A-Za-z0-9_~.-]{31,34})re", {"Q~"}),
      // Alibaba Cloud's access key id; Yandex Cloud's API key, static access
      // key id and its secret (Yandex's OAuth and IAM tokens beside them)
      shaped({"LTAI"}, R"re(LTAI [A-Za-z0-9]{20})re"),
      shaped({"AQVN", "YCAJ", "YCN"}, R"re(AQVN [A-Za-z0-9_-]{35,38} | YCAJ [A-Za-z0-9_-]{21} | YCN [A-Za-z0-9_-]{37})re"),
      shaped({"y0_", "t1."}, R"re(y0_ [A-Za-z0-9_-]{55,} | t1\. [A-Za-z0-9_-]+ ={0,2} \. [A-Za-z0-9_-]{86} ={0,2})re"),
      // SendGrid, Twilio, Sendinblue
      shaped({"SG."}, R"re(SG\. [A-Za-z0-9_-]{22} \. [A-Za-z0-9_-]{43})re"),
      shaped({"SK"}, R"re(SK [0-9a-fA-F]{32})re"),
      shaped({"xkeysib-"}, R"re(xkeysib- [a-f0-9]{64} - [A-Za-z0-9]{16})re"),
      // DigitalOcean, Shopify, Square
      shaped({"dop_v1_", "doo_v1_", "dor_v1_"}, R"re(do[opr]_v1_ [a-f0-9]{64})re"),
      shaped({"shpat_", "shpca_", "shppa_", "shpss_"}, R"re(shp (?: at | ca | pa | ss ) _ [a-fA-F0-9]{32})re"),
      shaped({"sq0atp-", "EAAA"}, R"re((?: sq0atp- | EAAA ) [A-Za-z0-9_-]{22,60} (?= [\x60'"\s;] | \\ [nr] | \z ))re"),
      shaped({"sq0csp-"}, R"re(sq0csp- [A-Za-z0-9_-]{43})re"),
      // Anthropic, OpenAI, Perplexity
      shaped({"sk-ant-"}, R"re(sk-ant- [a-z]+ [0-9]{2} - [A-Za-z0-9_-]{80,})re"),
      shaped({"sk-"},
             R"re(sk- (?: proj | svcacct | admin ) - (?: [A-Za-z0-9_-]{74} | [A-Za-z0-9_-]{58} ) T3BlbkFJ
                  (?: [A-Za-z0-9_-]{74} | [A-Za-z0-9_-]{58} ) | sk- [A-Za-z0-9]{20} T3BlbkFJ [A-Za-z0-9]{20})re"),
      shaped({"pplx-"}, R"re(pplx- [A-Za-z0-9]{48})re"),
      // Octopus Deploy; a JWT written in base64 again
      shaped({"API-"}, R"re(API- [A-Z0-9]{26})re"),
      shaped({"ZXlK"}, R"re(ZXlK [A-Za-z0-9+/_-]{48,} ={0,2})re"),
      // HashiCorp Vault's service and batch tokens (a legacy one holds a
      // digit) and Terraform's API tokens
      shaped({"hvs.", "hvb.", "s."},
             R"re(hvs\. [A-Za-z0-9_-]{90,120} | hvb\. [A-Za-z0-9_-]{138,300} | s\. (?= [A-Za-z]* [0-9] ) [A-Za-z0-9]{24})re"),
      shaped({"atlasv1"}, R"re([A-Za-z0-9]{14} \. atlasv1 \. [A-Za-z0-9_=-]{60,70})re"),
      // Grafana's API keys, cloud and service account tokens
      shaped({"eyJrIjoi"}, R"re(eyJrIjoi [A-Za-z0-9]{70,400} ={0,3})re"),
      shaped({"glc_"}, R"re(glc_ [A-Za-z0-9+/]{32,400} ={0,3})re"),
      shaped({"glsa_"}, R"re(glsa_ [A-Za-z0-9]{32} _ [A-Fa-f0-9]{8})re"),
      // Docker Hub, Databricks, Doppler, Dynatrace, Pulumi, Prefect,
      // Infracost, Scalingo, Fly.io
      shaped({"dckr_pat_"}, R"re(dckr_pat_ [A-Za-z0-9_-]{27})re"),
      shaped({"dapi"}, R"re(dapi [a-f0-9]{32} (?: -[0-9] )?)re"),
      shaped({"dp.pt."}, R"re(dp\.pt\. [A-Za-z0-9]{43})re"),
      shaped({"dt0c01."}, R"re(dt0c01\. [A-Za-z0-9]{24} \. [A-Za-z0-9]{64})re"),
      shaped({"pul-"}, R"re(pul- [a-f0-9]{40})re"),
      shaped({"pnu_"}, R"re(pnu_ [A-Za-z0-9]{36})re"),
      shaped({"ico-"}, R"re(ico- [A-Za-z0-9]{32})re"),
      shaped({"tk-us-"}, R"re(tk-us- [A-Za-z0-9_-]{48})re"),
      shaped({"fo1_", "fm1a_", "fm1r_", "fm2_"},
             R"re(fo1_ [A-Za-z0-9_-]{43} | fm1[ar]_ [A-Za-z0-9+/]{100,} ={0,3} | fm2_ [A-Za-z0-9+/]{100,} ={0,3})re"),
      // New Relic's user and insert keys; Sentry's organization and user
      // tokens
      shaped({"NRAK-", "NRII-"}, R"re(NRAK- [A-Za-z0-9]{27} | NRII- [A-Za-z0-9-]{32})re"),
      shaped({"sntrys_", "sntryu_"},
             R"re(sntrys_eyJpYXQiO [A-Za-z0-9+/]{10,200} (?: LCJyZWdpb25fdXJs | InJlZ2lvbl91cmwi | cmVnaW9uX3VybCI6 )
                  [A-Za-z0-9+/]{10,200} ={0,2} _ [A-Za-z0-9+/]{43} | sntryu_ [a-f0-9]{64})re"),
      // Atlassian, Linear, Postman, Notion, Readme, Sourcegraph, Frame.io,
      // Typeform
      shaped({"ATATT3"}, R"re(ATATT3 [A-Za-z0-9_=-]{186})re"),
      shaped({"lin_api_"}, R"re(lin_api_ [A-Za-z0-9]{40})re"),
      shaped({"PMAK-"}, R"re(PMAK- [a-fA-F0-9]{24} - [a-fA-F0-9]{34})re"),
      shaped({"ntn_"}, R"re(ntn_ [0-9]{11} [A-Za-z0-9]{35})re"),
      shaped({"rdme_"}, R"re(rdme_ [a-z0-9]{70})re"),
      shaped({"sgp_"}, R"re(sgp_ (?: [a-fA-F0-9]{16} _ | local_ )? [a-fA-F0-9]{40})re"),
      shaped({"fio-u-"}, R"re(fio-u- [A-Za-z0-9_=-]{64})re"),
      shaped({"tfp_"}, R"re(tfp_ [A-Za-z0-9_.=-]{59})re"),
      // 1Password's secret key and service account token; age's secret key
      shaped({"A3-"},
             R"re(A3- [A-Z0-9]{6} - (?: [A-Z0-9]{11} | [A-Z0-9]{6} - [A-Z0-9]{5} ) - [A-Z0-9]{5} - [A-Z0-9]{5} - [A-Z0-9]{5})re"),
      shaped({"ops_eyJ"}, R"re(ops_eyJ [A-Za-z0-9+/]{250,} ={0,3})re"),
      shaped({"AGE-SECRET-KEY-1"}, R"re(AGE-SECRET-KEY-1 [QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L]{58})re"),
      // Adobe, Airtable, Artifactory, Authress, ClickHouse, Cloudflare's
      // origin CA, Defined Networking, Duffel, EasyPost, Facebook's page
      // tokens, Flutterwave, Harness, Heroku, 42, MaxMind, OpenShift,
      // PlanetScale, Settlemint, Shippo
      shaped({"p8e-"}, R"re(p8e- [A-Za-z0-9]{32})re"),
      shaped({"pat"}, R"re(pat [A-Za-z0-9]{14} \. [a-f0-9]{64})re"),
      shaped({"AKCp", "cmVmd"}, R"re(AKCp [A-Za-z0-9]{69} | cmVmd [A-Za-z0-9]{59})re"),
      shaped({"sc_", "ext_", "scauth_", "authress_"},
             R"re((?: sc | ext | scauth | authress ) _ [A-Za-z0-9]{5,30} \. [A-Za-z0-9]{4,6} \. acc [_-] [A-Za-z0-9-]{10,32}
                  \. [A-Za-z0-9+/_=-]{30,120})re"),
      shaped({"4b1d"}, R"re(4b1d [A-Za-z0-9]{38})re"),
      shaped({"v1.0-"}, R"re(v1\.0- [a-f0-9]{24} - [a-f0-9]{146})re"),
      shaped({"dnkey-"}, R"re(dnkey- [A-Za-z0-9=_-]{26} - [A-Za-z0-9=_-]{52})re"),
      shaped({"duffel_"}, R"re(duffel_ (?: test | live ) _ [A-Za-z0-9_=-]{43})re"),
      shaped({"EZAK", "EZTK"}, R"re(EZ[AT]K [A-Za-z0-9]{54})re"),
      shaped({"EAAM", "EAAC"}, R"re(EAA[MC] [A-Za-z0-9]{100,})re"),
      shaped({"FLWSECK_TEST-", "FLWPUBK_TEST-"},
             R"re(FLW (?: SECK | PUBK ) _TEST- [a-hA-H0-9]{32} -X | FLWSECK_TEST- [a-hA-H0-9]{12})re"),
      shaped({"pat.", "sat."}, R"re([ps]at \. [A-Za-z0-9_-]{22} \. [A-Za-z0-9]{24} \. [A-Za-z0-9]{20})re"),
      shaped({"HRKU-AA"}, R"re(HRKU-AA [A-Za-z0-9_-]{58})re"),
      shaped({"s-s4t2ud-", "s-s4t2af-"}, R"re(s-s4t2 (?: ud | af ) - [a-fA-F0-9]{64})re"),
      shaped({}, R"re([A-Za-z0-9]{6} _ [A-Za-z0-9]{29} _mmk)re", {"_mmk"}),
      shaped({"sha256~"}, R"re(sha256~ [A-Za-z0-9_-]{43})re"),
      shaped({"pscale_"}, R"re(pscale_ (?: tkn | oauth | pw ) _ [A-Za-z0-9_=.-]{32,64})re"),
      shaped({"sm_aat_", "sm_pat_", "sm_sat_"}, R"re(sm_ [aps] at_ [A-Za-z0-9]{16})re"),
      shaped({"shippo_"}, R"re(shippo_ (?: live | test ) _ [a-fA-F0-9]{40})re"),
      // webhooks' secrets: Slack's workflows and triggers, Teams' incoming
      // hooks; GitLab's session cookie wherever it stands
      {{"hooks.slack.com/"},
       R"re((?-i: hooks\.slack\.com / (?: workflows | triggers ) / ) (?P<value> [A-Za-z0-9+/]{43,56} ) (?! [A-Za-z0-9+/] ))re"},
      {{"IncomingWebhook/"},
       R"re((?<= (?-i: /IncomingWebhook/ ) ) (?P<value> (?-i: [a-z0-9]{32} / [a-z0-9]{8} (?: - [a-z0-9]{4} ){3} - [a-z0-9]{12} ) )
            (?! [A-Za-z0-9] ))re"},
      {{},
       R"re((?<! [A-Za-z0-9_] ) (?-i: _gitlab_session= ) (?P<value> (?-i: [0-9a-z]{32} ) ) (?! [A-Za-z0-9_] ))re",
       {"_gitlab_session="}},
      // a Discord bot's token: its user id's base64 (a decimal number's:
      // M, N or O, then D, T, j or z), the time and the signature
      shaped({"MD", "MT", "Mj", "Mz", "ND", "NT", "Nj", "Nz", "OD", "OT", "Oj", "Oz"},
             R"re([MNO] [DTjz] [A-Za-z0-9_-]{21,26} \. [A-Za-z0-9_-]{6,7} \. [A-Za-z0-9_-]{27,38})re"),
  };
}

namespace {

// A gated shape: its provider's name (any case), a part every token of it
// holds (found as written before anything is searched), and its form.
struct GatedShape {
  std::string_view keyword;
  std::string_view mark;
  qel_base::regex::Regex regex;
};

qel_base::regex::Regex gated_regex(std::string_view shape) {
  auto regex = qel_base::regex::Regex::compile(shaped({}, shape).form.insert(0, "(?x)"));
  if (!regex) {
    std::fprintf(stderr, "gated shape pattern: %s\n", regex.error().message.c_str());
    std::abort();
  }
  return std::move(*regex);
}

const std::array<GatedShape, 2>& gated_shapes() {
  static const std::array<GatedShape, 2> shapes = {{
      {"mailgun", "key-", gated_regex(R"re(key- [a-f0-9]{32})re")},
      {"mailchimp", "-us", gated_regex(R"re([a-f0-9]{32} -us [0-9]{2})re")},
  }};
  return shapes;
}

// Whether `keyword` stands, in any ASCII case, on the line before `at`.
bool named_before(std::string_view text, std::size_t at, std::string_view keyword) {
  const std::size_t newline = at == 0 ? std::string_view::npos : text.find_last_of("\r\n", at - 1);
  const std::size_t from = newline == std::string_view::npos ? 0 : newline + 1;
  for (std::size_t i = from; i + keyword.size() <= at; ++i) {
    if (qel_base::unicode::ascii_word_at(text, i, keyword)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<Value>> gated_values(std::string_view text) {
  std::vector<Value> values;
  for (const GatedShape& shape : gated_shapes()) {
    if (text.find(shape.mark) == std::string_view::npos) continue;
    const auto all = shape.regex.captures_all(text);
    if (!all) return std::nullopt;
    for (const auto& captures : *all) {
      const auto value = captures.name("value");
      if (value && named_before(text, value->start, shape.keyword)) values.push_back({value->start, value->end});
    }
  }
  std::ranges::sort(values, {}, &Value::start);
  return values;
}

}  // namespace qel_observability::password_forms
