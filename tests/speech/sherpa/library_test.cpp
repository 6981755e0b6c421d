// The real sherpa-onnx library from the npm package: always present in CI,
// so nothing here is skipped.
#include <gtest/gtest.h>

#include <cstring>

#include "sherpa/runtime.h"

namespace {

// The version string is compared exactly, so moving to another sherpa-onnx release means changing
// it here and in the refusal message expected by RefusesAnotherVersion.
TEST(SherpaLibrary, OpensTheInstalledRuntimeOfThePinnedVersion) {
  const auto file = sherpa::default_library_file();
  auto library = sherpa::SherpaLibrary::open(file);
  ASSERT_TRUE(library) << library.error() << "\n(scripts/install-deps.sh installs it in third_party/npm)";
  EXPECT_EQ((*library)->version(), "2.0.3");
}

TEST(SherpaLibrary, RefusesAConfigurationWithMissingFilesWithoutCrashing) {
  auto library = sherpa::SherpaLibrary::open(sherpa::default_library_file());
  ASSERT_TRUE(library) << library.error();
  // The braces zero the whole struct, so string pointers the test leaves unset reach the C API as
  // null and not as garbage.
  SherpaOnnxOfflineTtsConfig config{};
  config.model.kitten.model = "/nonexistent/model.onnx";
  config.model.kitten.voices = "/nonexistent/voices.bin";
  config.model.kitten.tokens = "/nonexistent/tokens.txt";
  config.model.kitten.length_scale = 1.0f;
  config.model.num_threads = 1;
  config.model.provider = "cpu";
  config.max_num_sentences = 1;
  EXPECT_EQ((*library)->create_offline_tts(config), nullptr);
}

TEST(SherpaLibrary, RefusesAnotherVersion) {
  auto library = sherpa::SherpaLibrary::open(OVREL_OTHER_VERSION_LIBRARY);
  ASSERT_FALSE(library);
  // The version reported by other_version.c must appear in the message next to the one this build
  // needs.
  EXPECT_EQ(library.error(), "Unsupported speech runtime version 1.12.9: this build needs sherpa-onnx 2.0.3");
}

TEST(SherpaLibrary, ReportsAFileThatIsNoLibrary) {
  auto library = sherpa::SherpaLibrary::open("/nonexistent/libsherpa-onnx-c-api.so");
  ASSERT_FALSE(library);
  // rfind with position 0 can match only at the start, which makes this a prefix test. The system
  // loader's own reason follows the colon and varies.
  EXPECT_EQ(library.error().rfind("Failed to load the speech runtime /nonexistent/libsherpa-onnx-c-api.so: ", 0), 0u)
      << library.error();
}

}  // namespace
