/*
 * Checks the application context built from the settings and an asset table: identity, security
 * policy, plugin settings, icon and package data. It also covers building it on a separate thread
 * and the version parser that the package data relies on.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/context.h"
#include "config/settings.h"
#include "fixtures.h"

namespace ovrel::config {
namespace {

TEST(Context, CarriesIdentityPolicyPluginsIconAndPackage) {
  const ApplicationContext context = generate_context(testing::fixture_assets());
  const ApplicationConfig& config = context.config;
  EXPECT_EQ(config.product_name, "Ovrel");
  EXPECT_EQ(config.version, "0.1.58");
  EXPECT_EQ(config.identifier, "com.quendral");
  EXPECT_EQ(config.security.csp, default_csp());
  EXPECT_EQ(config.security.csp_exempt_directives, std::vector<std::string>{"style-src"});
  EXPECT_FALSE(config.security.freeze_prototype);
  EXPECT_TRUE(config.security.headers.empty());
  EXPECT_EQ(config.installer_icons.size(), 5u);

  // Compared as parsed JSON, so spacing and key order do not matter; at() throws and fails the
  // test if the plugin has no settings.
  const auto deep_link = nlohmann::json::parse(config.plugins.at("deep-link"));
  EXPECT_EQ(deep_link, nlohmann::json::parse(R"({"desktop": {"schemes": ["ovrel"]},
                                                 "mobile": [{"appLink": false, "scheme": ["ovrel"]}]})"));
  const auto updater = nlohmann::json::parse(config.plugins.at("updater"));
  EXPECT_EQ(updater["endpoints"], nlohmann::json::array({std::string(settings().endpoints.update_manifest)}));
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);

  // The same address, not an equal copy: the context points to the caller's table, which must
  // therefore outlive it.
  EXPECT_EQ(context.assets, &testing::fixture_assets());
  ASSERT_TRUE(context.default_window_icon);
  // Four bytes per pixel. Widening the first factor makes the whole product a size_t.
  EXPECT_EQ(context.default_window_icon->pixels.size(),
            std::size_t{context.default_window_icon->width} * context.default_window_icon->height * 4);

  EXPECT_EQ(context.package.name, "Ovrel");
  EXPECT_EQ(context.package.version, (SemanticVersion{0, 1, 58, "", ""}));
  EXPECT_EQ(context.package.authors, "");
  EXPECT_EQ(context.package.description.size(), 21u);
  EXPECT_EQ(context.package.package_name, "ovrel-app");
}

TEST(Context, IsBuiltOnItsOwnThread) {
  auto result = generate_context_on_own_thread(testing::fixture_assets());
  // The result may hold another alternative, for which std::get below would throw.
  ASSERT_TRUE(std::holds_alternative<ApplicationContext>(result));
  EXPECT_EQ(std::get<ApplicationContext>(result).config.identifier, "com.quendral");
}

TEST(Context, ParsesSemanticVersions) {
  EXPECT_EQ(parse_semantic_version("1.0.0-rc.1+build.5"), (SemanticVersion{1, 0, 0, "rc.1", "build.5"}));
  EXPECT_EQ(parse_semantic_version("10.20.30"), (SemanticVersion{10, 20, 30, "", ""}));
  // Refused are missing or extra parts, empty parts or suffixes, a leading "v", and leading zeros,
  // in "1.2.3-01" too. The last one has a major number of twenty digits, too large for 64 bits.
  for (const char* bad : {"", "1", "1.2", "01.2.3", "1.2.3.4", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "v1.2.3",
                          "1..3", "99999999999999999999.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace ovrel::config
