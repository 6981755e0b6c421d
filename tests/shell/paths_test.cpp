/*
 * Checks that the application's folders follow the XDG variables, with defaults under HOME where
 * one is unset or relative.
 */
#include "shell/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(AppPaths, FollowXdgVariablesAndIgnoreRelativeOnes) {
  setenv("HOME", "/home/reader", 1);
  setenv("XDG_CONFIG_HOME", "/x/config", 1);
  setenv("XDG_DATA_HOME", "/x/data", 1);
  // Being relative, this value is passed over, and the cache lands in .cache under HOME.
  setenv("XDG_CACHE_HOME", "relative/cache", 1);
  const auto paths = shell::AppPaths::from_environment("com.quendral");
  EXPECT_EQ(paths.config, "/x/config/com.quendral");
  EXPECT_EQ(paths.data, "/x/data/com.quendral");
  EXPECT_EQ(paths.local_data, "/x/data/com.quendral");
  EXPECT_EQ(paths.cache, "/home/reader/.cache/com.quendral");
  // Logs have no variable of their own here and go below the data folder.
  EXPECT_EQ(paths.log, "/x/data/com.quendral/logs");

  unsetenv("XDG_CONFIG_HOME");
  unsetenv("XDG_DATA_HOME");
  const auto defaults = shell::AppPaths::from_environment("com.quendral");
  EXPECT_EQ(defaults.config, "/home/reader/.config/com.quendral");
  EXPECT_EQ(defaults.data, "/home/reader/.local/share/com.quendral");
}
