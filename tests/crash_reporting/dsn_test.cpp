#include "crash_reporting/dsn.h"

#include <gtest/gtest.h>

namespace {

using crash_reporting::auth_header;
using crash_reporting::envelope_url;
using crash_reporting::parse_dsn;

TEST(Dsn, EnvelopeUrls) {
  const struct {
    const char* dsn;
    const char* url;
  } cases[] = {
      {"https://0123456789abcdef0123456789abcdef@errors.example.test/4", "https://errors.example.test/api/4/envelope/"},
      {"https://key@errors.example.test:443/4", "https://errors.example.test/api/4/envelope/"},
      {"https://key@errors.example.test:8443/4", "https://errors.example.test:8443/api/4/envelope/"},
      {"http://key@127.0.0.1:80/4", "http://127.0.0.1/api/4/envelope/"},
      {"http://key@127.0.0.1:443/4", "http://127.0.0.1:443/api/4/envelope/"},
      {"https://key@errors.example.test/a/b/42", "https://errors.example.test/a/b/api/42/envelope/"},
      {"https://key:secret@errors.example.test/7?ignored=1", "https://errors.example.test/api/7/envelope/"},
  };
  for (const auto& c : cases) {
    const auto dsn = parse_dsn(c.dsn);
    ASSERT_TRUE(dsn) << c.dsn;
    EXPECT_EQ(envelope_url(*dsn), c.url) << c.dsn;
  }
  const auto prefixed = parse_dsn("https://key@errors.example.test/a/b/42");
  EXPECT_EQ(prefixed->project_id, "42");
  EXPECT_EQ(prefixed->path_prefix, "a/b");
}

TEST(Dsn, AddressesThatDoNotParse) {
  for (const char* text :
       {"", "not a dsn", "https://errors.example.test/4", "https://@errors.example.test/4",
        "https://key@errors.example.test/", "https://key@errors.example.test", "https://key@errors.example.test/4/",
        "ftp://key@errors.example.test/4", "errors.example.test/4"}) {
    EXPECT_FALSE(parse_dsn(text)) << text;
  }
}

TEST(Dsn, AuthHeader) {
  const auto plain = parse_dsn("https://abc@errors.example.test/4");
  EXPECT_EQ(auth_header(*plain, 1700000000.25, "ovrel-native"),
            "Sentry sentry_key=abc, sentry_version=7, sentry_timestamp=1700000000.25, sentry_client=ovrel-native");
  const auto with_secret = parse_dsn("https://abc:xyz@errors.example.test/4");
  EXPECT_EQ(auth_header(*with_secret, 1.5, "c"),
            "Sentry sentry_key=abc, sentry_version=7, sentry_timestamp=1.5, sentry_client=c, sentry_secret=xyz");
  // A clock set before 1970 writes 0.
  EXPECT_EQ(auth_header(*plain, -20.0, "c"),
            "Sentry sentry_key=abc, sentry_version=7, sentry_timestamp=0, sentry_client=c");
}

}  // namespace
