/*
 * Sends page text and a directive map through apply_page_policy and csp_header, then checks the
 * rewritten page and the header against each other. Each test starts from default_csp() or a small
 * map of its own and passes a span of hash sources where it needs one. Where a single directive
 * matters, the header is read back with parse_header so that the whole value can be compared. The
 * tests share only the placeholder text taken from the settings, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "config/csp.h"
#include "config/settings.h"

namespace ovrel::config {
namespace {

// Built during static initialisation, so settings() has to work before main runs.
const std::string placeholder(settings().page.script_nonce_placeholder);

// Directive name -> sources, read back from a header.
std::map<std::string, std::string> parse_header(const std::string& header) {
  std::map<std::string, std::string> directives;
  std::size_t at = 0;
  // The <= gives a header ending in "; " one more round with an empty part, which adds an entry
  // and so upsets the count in the tests. For "a 1; b 2" the rounds start at 0 and 5, and the next
  // start, 10, is past the size 8.
  while (at <= header.size()) {
    const std::size_t end = std::min(header.find("; ", at), header.size());
    const std::string part = header.substr(at, end - at);
    // For a directive without sources find gives npos, and npos + 1 wraps to 0, so name and value
    // both become the whole part.
    const std::size_t space = part.find(' ');
    // emplace refuses a name already present, so a directive sent twice fails the test instead of
    // being merged unseen.
    EXPECT_TRUE(directives.emplace(part.substr(0, space), part.substr(space + 1)).second) << part;
    at = end + 2;
  }
  return directives;
}

TEST(Csp, TheConfiguredPolicyHasElevenDirectivesWithTheSettingsHosts) {
  const CspDirectiveMap policy = default_csp();
  const EndpointSettings& hosts = settings().endpoints;
  EXPECT_EQ(policy.size(), 11u);
  EXPECT_EQ(policy.at("connect-src"), "'self' ipc: " + std::string(hosts.ipc_origin) +
                                          " data: blob: https: wss: http://localhost:* http://127.0.0.1:*");
  EXPECT_EQ(policy.at("font-src"),
            "'self' data: blob: " + std::string(hosts.font_service) + " " + std::string(hosts.font_cdn));
  EXPECT_EQ(policy.at("script-src"), "'self' 'wasm-unsafe-eval' " + std::string(hosts.analytics_host));
  EXPECT_EQ(policy.at("object-src"), "'none'");
  EXPECT_EQ(policy.at("style-src"), "'self' 'unsafe-inline' blob:");
  // Reading the header back must give the same count, which shows that joining neither lost nor
  // split a directive.
  const auto parsed = parse_header(csp_header(policy));
  EXPECT_EQ(parsed.size(), 11u);
  EXPECT_EQ(csp_header(policy).find(";;"), std::string::npos);
  EXPECT_NE(csp_header(policy).back(), ' ');
}

TEST(Csp, EachPlaceholderGetsAFreshNumberThatScriptSrcAdmits) {
  const std::string page = "<script nonce=\"" + placeholder + "\"></script><script nonce=\"" + placeholder + "\">";
  const CspHashSource hash{CspHashKind::script, "'sha256-AAAA'"};
  const PagePolicy result = apply_page_policy(page, default_csp(), std::span(&hash, 1));

  // The match holds iterators into result.page, not copies, so result has to outlive it.
  // regex_match must cover the whole page, so text lost around the numbers fails as well.
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(result.page, m, std::regex(R"re(<script nonce="(\d+)"></script><script nonce="(\d+)">)re")));
  const auto script_src = parse_header(result.header).at("script-src");
  // The order is fixed: configured sources first, then the nonces as they occur in the page, then
  // the hashes.
  EXPECT_EQ(script_src, "'self' 'wasm-unsafe-eval' " + std::string(settings().endpoints.analytics_host) + " 'nonce-" +
                            m[1].str() + "' 'nonce-" + m[2].str() + "' 'sha256-AAAA'");
  EXPECT_NE(m[1].str(), m[2].str());
}

TEST(Csp, APageWithoutPlaceholderGetsTheHashesButNoNonce) {
  const CspHashSource hashes[] = {{CspHashKind::script, "'sha256-A'"}, {CspHashKind::script, "'sha256-B'"}};
  const PagePolicy result = apply_page_policy("<p>plain</p>", default_csp(), hashes);
  EXPECT_EQ(result.page, "<p>plain</p>");
  const auto script_src = parse_header(result.header).at("script-src");
  // Both hashes stand at the very end in the order they were passed.
  EXPECT_TRUE(script_src.ends_with(" 'sha256-A' 'sha256-B'")) << script_src;
  EXPECT_EQ(script_src.find("'nonce-"), std::string::npos);
}

TEST(Csp, NothingToAddLeavesThePolicyAsConfigured) {
  const PagePolicy result = apply_page_policy("<p>plain</p>", default_csp(), {});
  EXPECT_EQ(result.header, csp_header(default_csp()));
}

TEST(Csp, StyleSrcIsExemptFromNoncesAndHashes) {
  const std::string style_placeholder = "__OVREL_STYLE_NONCE__";
  const CspHashSource style{CspHashKind::style, "'sha256-STYLE'"};
  const PagePolicy result =
      apply_page_policy("<style nonce=\"" + style_placeholder + "\"></style>", default_csp(), std::span(&style, 1));
  // The style placeholder stays in the page as it is. Browsers ignore 'unsafe-inline' in a
  // directive that also has a nonce or a hash, so adding either to style-src would block the
  // inline styles it allows.
  EXPECT_NE(result.page.find(style_placeholder), std::string::npos);
  const auto directives = parse_header(result.header);
  EXPECT_EQ(directives.at("style-src"), "'self' 'unsafe-inline' blob:");
  EXPECT_EQ(directives.at("script-src"), default_csp().at("script-src"));
}

TEST(Csp, SelfIsAddedOnlyWhenMissingAndScriptSrcIsCreatedWhenAbsent) {
  // There is no script-src here, so it has to be created, starting with 'self' and not with the
  // 'none' of default-src.
  CspDirectiveMap policy{{"default-src", "'none'"}};
  const std::string page = "<script nonce=\"" + placeholder + "\">";
  auto script_src = parse_header(apply_page_policy(page, policy, {}).header).at("script-src");
  EXPECT_TRUE(std::regex_match(script_src, std::regex(R"('self' 'nonce-\d+')"))) << script_src;

  policy["script-src"] = "'self'";  // a lone 'self' is recognised as well
  script_src = parse_header(apply_page_policy(page, policy, {}).header).at("script-src");
  EXPECT_TRUE(std::regex_match(script_src, std::regex(R"('self' 'nonce-\d+')"))) << script_src;
}

}  // namespace
}  // namespace ovrel::config
