// The settings generator refuses a bad settings file with a message naming
// the setting, and accepts a test build's loopback endpoints.
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// status is what pclose returns, a wait status and not the bare exit code; 0 still means a normal
// exit with code 0. output holds standard output and standard error together.
struct Outcome {
  int status;
  std::string output;
};

// Runs the real generator as a child process on changed copies of the project's settings. SetUp
// loads the valid file anew for each test, so a test has to change only the value it is about.
class SettingsGenerator : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    folder_ = fs::temp_directory_path() / ("ovrel-settings-" + std::to_string(getpid()));
    fs::create_directories(folder_);
    std::ifstream in(OVREL_SETTINGS_FILE);
    settings_ = json::parse(in);
    // The copy given to the generator lies in another folder, so the icon path is rebuilt from the
    // folder of the original settings file.
    settings_["icons"]["window"] = (fs::path(OVREL_SETTINGS_FILE).parent_path() / "icons/32x32.png").string();
  }
  void TearDown() override { fs::remove_all(folder_); }

  Outcome generate(const json& settings) {
    const fs::path input = folder_ / "settings.json";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the command reads it.
    std::ofstream(input) << settings.dump(2);
    const std::string command =
        std::string(OVREL_SETTINGS_GEN) + " " + input.string() + " " + (folder_ / "out.cpp").string() + " 2>&1";
    Outcome run{0, {}};
    FILE* pipe = popen(command.c_str(), "r");
    // A line longer than 511 characters arrives in pieces and is joined again. The pipe is read to
    // its end before pclose, since a child blocked on a full pipe would never exit.
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    run.status = pclose(pipe);
    return run;
  }

  std::string generated() {
    std::ifstream in(folder_ / "out.cpp");
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path folder_;
  json settings_;
};

TEST_F(SettingsGenerator, AcceptsLoopbackEndpointsForTestBuilds) {
  for (const char* key : {"updateManifest", "connectivityProbe", "voiceModels"}) {
    settings_["endpoints"][key] = "http://127.0.0.1:8123/path";
  }
  for (const char* key : {"analyticsHost", "fontService", "fontCdn", "makerService"}) {
    settings_["endpoints"][key] = "http://127.0.0.1:8124";
  }
  // The part before "@" is the public key, which a crash report address must have even on
  // loopback.
  settings_["endpoints"]["crashReportDsn"] = "http://0123abcd@127.0.0.1:8125/4";
  const Outcome run = generate(settings_);
  // Stops here on failure, because generated() has nothing useful to read unless the run
  // succeeded.
  ASSERT_EQ(run.status, 0) << run.output;
  // The quotes are part of the search, so the address must appear as a complete string literal.
  EXPECT_NE(generated().find("\"http://127.0.0.1:8123/path\""), std::string::npos);
}

TEST_F(SettingsGenerator, RefusesBadValuesNamingTheSetting) {
  const struct {
    const char* section;
    const char* key;
    json value;  // null: the setting is removed
  } cases[] = {
      {"endpoints", "analyticsHost", "http://analytics.example.com"},  // cleartext to the outside
      {"endpoints", "fontService", "https://fonts.example.com/css"},   // a CSP host takes no path
      {"endpoints", "connectivityProbe", "http://example.com/generate_204"},
      {"endpoints", "crashReportDsn", "https://errors.example.com/4"},  // no public key
      {"endpoints", "makerService", nullptr},
      {"endpoints", "appOrigin", "app://localhost/"},
      {"product", "version", "0.1"},
      {"product", "identifier", "Ovrel"},
      {"product", "deepLinkSchemes", json::array()},
      {"keys", "updatePublicKey", "not base64!"},
      {"page", "scriptNoncePlaceholder", "__nonce__"},
      {"page", "scriptNoncePlaceholder", ""},
      {"icons", "window", "no-such-icon.png"},
      {"endpoints", "korvexWeights", "http://models.example.com/korvex"},
      {"voiceModelFiles", "kittenArchiveSha256", "ABCDEF"},  // not a digest
      {"voiceModelFiles", "korvex", json::array()},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row, so that a refusal can come only from this row's value and not
    // from an earlier one.
    json settings = settings_;
    if (c.value.is_null()) {
      settings[c.section].erase(c.key);
    } else {
      settings[c.section][c.key] = c.value;
    }
    const Outcome run = generate(settings);
    EXPECT_NE(run.status, 0) << c.section << "." << c.key;
    const std::string name = std::string(c.section) + "." + c.key;
    // For the icon only the refusal is checked, not the wording of the message.
    if (std::string(c.key) != "window") {
      EXPECT_NE(run.output.find(name), std::string::npos) << run.output;
    }
  }
}

TEST_F(SettingsGenerator, RefusesAKorvexFileRowThatIsNotAPlainNameWithSizeAndDigest) {
  // 64 times "A" has the length and the digits of a SHA-256 in hex, so it is refused for its upper
  // case alone.
  const struct {
    const char* key;
    json value;
  } cases[] = {{"name", "../weights"}, {"name", "a/b"}, {"sha256", std::string(64, 'A')}, {"sha256", ""}, {"size", -1}};
  for (const auto& c : cases) {
    json settings = settings_;
    // Only the third file row is changed. The message must then say korvex[2], which shows that it
    // counts from zero and points at the right row.
    settings["voiceModelFiles"]["korvex"][2][c.key] = c.value;
    const Outcome run = generate(settings);
    EXPECT_NE(run.status, 0) << c.key << " " << c.value;
    EXPECT_NE(run.output.find(std::string("voiceModelFiles.korvex[2].") + c.key), std::string::npos) << run.output;
  }
}

TEST_F(SettingsGenerator, RefusesAFileThatIsNotJson) {
  // Written by hand because generate() takes a parsed json value and so cannot produce a broken
  // file. The text ends where a value should follow.
  std::ofstream(folder_ / "settings.json") << "{\"product\": ";
  const std::string command = std::string(OVREL_SETTINGS_GEN) + " " + (folder_ / "settings.json").string() + " " +
                              (folder_ / "out.cpp").string() + " 2>/dev/null";
  EXPECT_NE(std::system(command.c_str()), 0);
}

}  // namespace
