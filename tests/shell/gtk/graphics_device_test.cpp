/*
 * Checks has_graphics_device against throwaway folder trees laid out like /dev. A table pairs each
 * tree's entries with the expected answer, and the loop builds one tree per case, asks once and
 * lets the destructor delete it before the next case.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "shell/gtk/window_system.h"

namespace {

namespace fs = std::filesystem;

// A stand-in for /dev with the given entries (empty files are enough).
class Devices {
 public:
  Devices(std::initializer_list<const char*> entries, std::size_t number)
      : root_(fs::temp_directory_path() / ("ovrel-devices-" + std::to_string(::getpid()) + "-" + std::to_string(number))) {
    // A folder left by an earlier process with the same id would add its entries to this case.
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const char* entry : entries) {
      // An entry such as dri/card0 needs its dri folder first, because ofstream creates files but
      // no folders.
      fs::create_directories((root_ / entry).parent_path());
      std::ofstream(root_ / entry).put('\0');
    }
  }
  ~Devices() { fs::remove_all(root_); }
  const fs::path& path() const { return root_; }

 private:
  fs::path root_;
};

TEST(GraphicsDevice, ARenderNodeOrNvidiasDeviceCountsAndNothingElseDoes) {
  const std::vector<std::pair<std::initializer_list<const char*>, bool>> cases = {
      {{"dri/renderD128"}, true},
      {{"dri/card0", "dri/renderD129"}, true},
      {{"nvidiactl"}, true},
      {{"dri/card0"}, false},  // a display controller only: nothing draws for programs
      {{"null", "tty0"}, false},
      {{}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Devices devices(cases[i].first, i);
    EXPECT_EQ(shell::gtk::has_graphics_device(devices.path()), cases[i].second) << "case " << i;
  }
}

TEST(GraphicsDevice, AMissingDeviceFolderMeansNone) {
  EXPECT_FALSE(shell::gtk::has_graphics_device("/nonexistent/ovrel/dev"));
}

}  // namespace
