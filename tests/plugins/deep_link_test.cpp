#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/plugins/deep_link.h"

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(DeepLink, ALaunchCarriesALinkOnlyAsItsOneArgument) {
  const std::vector<std::string> schemes = {"ovrel"};
  using Args = std::vector<std::string>;
  EXPECT_EQ(shell::deep_link_in(Args{"/bin/ovrel", "ovrel://oauth?code=1"}, schemes), "ovrel://oauth?code=1");
  EXPECT_EQ(shell::deep_link_in(Args{"/bin/ovrel", "OVREL:voice?roomId=r"}, schemes), "OVREL:voice?roomId=r");
  EXPECT_FALSE(shell::deep_link_in(Args{"/bin/ovrel"}, schemes));
  EXPECT_FALSE(shell::deep_link_in(Args{"/bin/ovrel", "ovrel://a", "ovrel://b"}, schemes));
  EXPECT_FALSE(shell::deep_link_in(Args{"/bin/ovrel", "https://x/"}, schemes));
  EXPECT_FALSE(shell::deep_link_in(Args{"/bin/ovrel", "ovrelx://a"}, schemes));
  EXPECT_FALSE(shell::deep_link_in(Args{"/bin/ovrel", "book.epub"}, schemes));
}

TEST(DeepLink, TheProgramPathIsQuotedByTheDesktopEntryRules) {
  EXPECT_EQ(shell::desktop_exec_line("/opt/ovrel/ovrel"), "\"/opt/ovrel/ovrel\" %u");
  EXPECT_EQ(shell::desktop_exec_line("/a b/100%/$x\"`\\"), R"("/a b/100%%/\\$x\\"\\`\\\\" %u)");
  EXPECT_FALSE(shell::desktop_exec_line("/a\nb"));
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/deep-link-XXXXXX";
    root_ = ::mkdtemp(pattern);
    // A stand-in for xdg-mime that records its arguments.
    fake_ = root_ / "fake-xdg-mime";
    std::ofstream(fake_) << "#!/bin/sh\necho \"$@\" >> '" << (root_ / "calls").string()
                         << "'\n[ \"$3\" != x-scheme-handler/bad ]\n";
    ::chmod(fake_.c_str(), 0755);
    registration_ = {"Ovrel", "/opt/ovrel/ovrel", root_ / "applications", "com.quendral.desktop", fake_.string()};
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::filesystem::path root_;
  std::filesystem::path fake_;
  shell::SchemeRegistration registration_;
};

TEST_F(Registration, WritesTheEntryAndMakesItEachSchemesDefault) {
  ASSERT_TRUE(shell::register_url_schemes(registration_, {"ovrel", "Other"}));
  const std::string entry = read_file(root_ / "applications/com.quendral.desktop");
  EXPECT_NE(entry.find("Exec=\"/opt/ovrel/ovrel\" %u\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/ovrel;x-scheme-handler/other;\n"), std::string::npos) << entry;
  EXPECT_EQ(
      read_file(root_ / "calls"),
      "default com.quendral.desktop x-scheme-handler/ovrel\ndefault com.quendral.desktop x-scheme-handler/other\n");
}

TEST_F(Registration, StopsAtTheFirstFailureWithItsReason) {
  auto failed = shell::register_url_schemes(registration_, {"bad", "ovrel"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), fake_.string() + " exited with status 1");
  EXPECT_EQ(read_file(root_ / "calls"), "default com.quendral.desktop x-scheme-handler/bad\n");

  registration_.xdg_mime = (root_ / "missing").string();
  failed = shell::register_url_schemes(registration_, {"ovrel"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "cannot run " + registration_.xdg_mime + ": No such file or directory");

  EXPECT_EQ(shell::register_url_schemes(registration_, {"no spaces"}).error(), "invalid URL scheme: no spaces");
}

}  // namespace
