/*
 * Checks which links may be handed to the system opener: web, mail and telephone addresses pass
 * and come back normalised, everything else is refused with a fixed message prefix, and deny
 * patterns override allowed ones.
 */
#include "shell/capability/url_scope.h"

#include <gtest/gtest.h>

namespace {

using shell::capability::UrlScope;

UrlScope builtin_url_scope() { return UrlScope::from_allow_list(*shell::capability::builtin_allow_list()); }

TEST(UrlScope, OpensWebMailAndTelephoneLinks) {
  const UrlScope scope = builtin_url_scope();
  for (const auto& [url, normalised] : std::vector<std::pair<std::string, std::string>>{
           {"https://example.com/a/b?c=d#e", "https://example.com/a/b?c=d#e"},
           {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
           {"HTTPS://example.com", "https://example.com"},
           {"mailto:reader@example.com?subject=Hi%20there", "mailto:reader@example.com?subject=Hi%20there"},
           {"tel:+15551234567", "tel:+15551234567"},
       }) {
    auto checked = scope.check(url);
    ASSERT_TRUE(checked) << url << ": " << checked.error();
    EXPECT_EQ(*checked, normalised);
  }
}

TEST(UrlScope, RefusesEverythingElse) {
  const UrlScope scope = builtin_url_scope();
  for (const char* url : {"file:///etc/passwd", "FILE:///etc/passwd", "javascript:alert(1)", "data:text/html,hi",
                          "ftp://example.com/", "ovrel://oauth", "smb://host/share", "http:///etc/passwd", "https:",
                          "/relative/path", "example.com", "", " https://example.com", "https://example.com/\n",
                          "https://exa mple.com", "https://example.com/%zz", "mailto", "httpx://example.com"}) {
    auto checked = scope.check(url);
    EXPECT_FALSE(checked) << url << " gave " << checked.value();
    // The expectation above does not stop the test, and error() may be read only when there is no
    // value.
    if (!checked) {
      EXPECT_TRUE(checked.error().starts_with("url not allowed by the opener's scope: "));
    }
  }
}

TEST(UrlScope, DenyPatternsWin) {
  UrlScope scope({"https://*"}, {"https://blocked.example/*"});
  EXPECT_TRUE(scope.check("https://fine.example/x"));
  EXPECT_FALSE(scope.check("https://blocked.example/x"));
}

}  // namespace
