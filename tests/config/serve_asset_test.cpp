/*
 * Asks serve_asset for URLs and checks the status, headers and body that come back. The tests on
 * files, types and nonces go through serve, which joins the fixture table to one origin and the
 * default policy, while the tests on damaged data build a MemoryTable and cut an entry short.
 * header picks out one header, and page_nonce and header_nonces extract the numbers from page and
 * policy so that the two can be compared. The last test takes table and policy from
 * generate_context instead.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "config/context.h"
#include "config/settings.h"
#include "fixtures.h"
#include "memory_table.h"

namespace ovrel::config {
namespace {

using testing::fixture_assets;

constexpr std::string_view origin = "app://localhost";

// Names are compared with exact case. A header that is absent gives an empty string, which the
// tests use to show that none was sent, and one sent twice fails the test.
std::string header(const AssetResponse& response, std::string_view name) {
  std::string found;
  int count = 0;
  for (const auto& [key, value] : response.headers) {
    if (key == name) {
      found = value;
      ++count;
    }
  }
  EXPECT_LE(count, 1) << name;
  return found;
}

std::string body_text(const AssetResponse& response) { return {response.body.begin(), response.body.end()}; }

AssetResponse serve(std::string_view url) {
  // Made on the first call and shared by later ones, so a nonce from one response must not find
  // its way into it.
  static const CspDirectiveMap csp = default_csp();
  return serve_asset(fixture_assets(), origin, csp, url);
}

bool is_page(const AssetResponse& response) { return body_text(response).starts_with("<!doctype html>"); }

struct Case {
  std::string_view url;
  std::string_view served;  // fixture file whose bytes come back; empty: the page
  std::string_view content_type;
};

TEST(ServeAsset, AnswersEachRequestWithTheRightFileAndType) {
  // The rows pin down how a URL becomes a path: query and fragment are cut off, %2D is decoded,
  // and backslashes and doubled slashes become single slashes. The .jpeg row expects image/png
  // because the type follows the file's signature before its extension.
  const Case cases[] = {
      {"app://localhost/", "", "text/html"},
      {"app://localhost", "", "text/html"},
      {"app://localhost/index.html", "", "text/html"},
      {"app://localhost/index", "", "text/html"},                 // through "/index.html"
      {"app://localhost/library/book/42", "", "text/html"},       // no such file: the page
      {"app://localhost/assets/", "", "text/html"},               // a folder: the page
      {"app://localhost/assets/../index.html", "", "text/html"},  // ".." stays literal, matches nothing
      {"https://elsewhere.example/assets/index-Fx7aQ2bc.js", "", "text/html"},
      {"app://localhost/assets/index-Fx7aQ2bc.js?v=2#top", "assets/index-Fx7aQ2bc.js", "text/javascript"},
      {"app://localhost/assets\\index-Fx7aQ2bc.js", "assets/index-Fx7aQ2bc.js", "text/javascript"},
      {"app://localhost//assets//index-Fx7aQ2bc.js", "assets/index-Fx7aQ2bc.js", "text/javascript"},
      {"app://localhost/assets/worker-Q1w2e3r4.mjs", "assets/worker-Q1w2e3r4.mjs", "text/javascript"},
      {"app://localhost/assets/index-Cs9d8f7g.css", "assets/index-Cs9d8f7g.css", "text/css"},
      {"app://localhost/assets/lottie/happy-dog.json", "assets/lottie/happy-dog.json", "application/json"},
      {"app://localhost/assets/mountains-D1k2j3h4.jpeg", "assets/mountains-D1k2j3h4.jpeg", "image/png"},
      {"app://localhost/assets/photo-J1k2l3m4.jpg", "assets/photo-J1k2l3m4.jpg", "image/jpeg"},
      {"app://localhost/ovrel%2Dlogo.png", "ovrel-logo.png", "image/png"},
      {"app://localhost/books/tiny.epub", "books/tiny.epub", "application/epub+zip"},
      {"app://localhost/fonts/.gitkeep", "fonts/.gitkeep", "text/html"},  // no signature, unknown extension
  };
  for (const Case& c : cases) {
    // Adds the URL to failures inside the helpers too, which do not know which row they are
    // checking.
    SCOPED_TRACE(std::string(c.url));
    const AssetResponse response = serve(c.url);
    // Holds for unknown paths as well, because they are answered with the page and not with an
    // error.
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), origin);
    EXPECT_EQ(header(response, "Content-Type"), c.content_type);
    // The page is not compared with its file, since the nonce makes each response differ.
    if (c.served.empty()) {
      EXPECT_TRUE(is_page(response));
      EXPECT_FALSE(header(response, "Content-Security-Policy").empty());
    } else {
      EXPECT_EQ(response.body, testing::read_bytes(testing::fixture_path("assets") / c.served));
      // The .gitkeep row is sent as text/html and still has no policy, so the content type alone
      // does not bring one.
      EXPECT_TRUE(header(response, "Content-Security-Policy").empty());
    }
  }
}

// The number in the page's nonce attribute, and the nonce sources of the header.
std::string page_nonce(const AssetResponse& response) {
  std::smatch match;
  // Needs a name of its own: the match points into this string until str() copies the digits out.
  // A page without a nonce gives "".
  const std::string page = body_text(response);
  return std::regex_search(page, match, std::regex(R"re(nonce="([0-9]+)")re")) ? match[1].str() : "";
}

std::vector<std::string> header_nonces(const AssetResponse& response) {
  const std::string policy = header(response, "Content-Security-Policy");
  std::vector<std::string> nonces;
  const std::regex source(R"('nonce-([0-9]+)')");
  // The iterator refers to both policy and source, so neither may be a temporary.
  for (auto it = std::sregex_iterator(policy.begin(), policy.end(), source); it != std::sregex_iterator(); ++it) {
    nonces.push_back((*it)[1].str());
  }
  return nonces;
}

TEST(ServeAsset, EveryPageResponseCarriesItsOwnNonceInPageAndHeader) {
  const AssetResponse first = serve("app://localhost/");
  const AssetResponse second = serve("app://localhost/");
  const std::string nonce = page_nonce(first);
  ASSERT_FALSE(nonce.empty());
  EXPECT_EQ(nonce.find_first_not_of("0123456789"), std::string::npos);
  // The number is plain decimal without leading zeros: "0" passes, "07" does not.
  EXPECT_TRUE(nonce == "0" || nonce[0] != '0');
  // Comparing whole vectors also shows that the header has exactly one nonce, the one in its own
  // page.
  EXPECT_EQ(header_nonces(first), std::vector<std::string>{nonce});
  EXPECT_EQ(header_nonces(second), std::vector<std::string>{page_nonce(second)});
  EXPECT_NE(page_nonce(second), nonce);
  EXPECT_EQ(body_text(first).find(settings().page.script_nonce_placeholder), std::string::npos);
  // The rest of the page is untouched, non-ASCII text included.
  EXPECT_NE(body_text(first).find("Caf\xC3\xA9"), std::string::npos);
}

TEST(ServeAsset, ThePageHeaderCompletesOnlyScriptSrc) {
  const AssetResponse response = serve("app://localhost/");
  const std::string policy = header(response, "Content-Security-Policy");
  const std::string nonce = page_nonce(response);
  std::string expected_script = "script-src 'self' 'wasm-unsafe-eval' " +
                                std::string(settings().endpoints.analytics_host) + " 'nonce-" + nonce + "'";
  // The table's script hashes follow the nonce in table order.
  for (const auto& hash : fixture_assets().script_hashes) expected_script += " " + std::string(hash.text);
  // The closing ";" makes sure nothing follows the last hash. It also means another directive has
  // to come after script-src.
  EXPECT_NE(policy.find(expected_script + ";"), std::string::npos) << policy;
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline' blob:;"), std::string::npos) << policy;
}

TEST(ServeAsset, ATableWithoutAUsablePageAnswers500) {
  testing::MemoryTable memory({testing::file("/app.js", "run()"), testing::file("/index.html", "<p>")});
  // The entry keeps its place in the index but only one byte of its stream, so it is found and
  // then cannot be unpacked.
  memory.truncate("/index.html", 1);
  const CspDirectiveMap csp = default_csp();
  const AssetResponse response = serve_asset(memory.table, origin, csp, "app://localhost/missing/page%20one?x");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(header(response, "Content-Type"), "text/plain");
  EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), origin);
  // The message shows the path as looked up: without the leading slash and the query, and with %20
  // decoded to a space.
  EXPECT_EQ(body_text(response), "asset not found: missing/page one");
  // One damaged entry leaves the others usable, even when that entry is the page.
  EXPECT_EQ(body_text(serve_asset(memory.table, origin, csp, "app://localhost/app.js")), "run()");
}

TEST(ServeAsset, ADamagedEntryFallsThroughToTheNextForm) {
  testing::MemoryTable memory({testing::file("/about", "raw"), testing::file("/about.html", "<p>about</p>"),
                               testing::file("/index.html", "<p>home</p>")});
  const CspDirectiveMap csp = default_csp();
  // While it is intact, the exact path wins over the form with ".html" added.
  EXPECT_EQ(body_text(serve_asset(memory.table, origin, csp, "app://localhost/about")), "raw");
  memory.truncate("/about", 2);
  const AssetResponse response = serve_asset(memory.table, origin, csp, "app://localhost/about");
  // "/about.html" is tried before "/index.html", so the answer is not the home page. Being a page,
  // it also brings a policy, which the raw file would not need.
  EXPECT_EQ(body_text(response), "<p>about</p>");
  EXPECT_FALSE(header(response, "Content-Security-Policy").empty());
}

TEST(ServeAsset, TheContextServesWithItsOwnTableAndPolicy) {
  const ApplicationContext context = generate_context(fixture_assets());
  // The URL is built from the context's own origin, because this form of serve_asset is given no
  // separate one.
  const AssetResponse response = serve_asset(context, std::string(context.config.app_origin) + "/");
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(is_page(response));
  EXPECT_EQ(header_nonces(response).size(), 1u);
}

}  // namespace
}  // namespace ovrel::config
