/*
 * Checks the window size chosen for a monitor of given pixels and scale, or for none.
 */
#include <gtest/gtest.h>

#include "app/run.h"

namespace {

TEST(MainWindowSize, FollowsTheMonitorWithinItsBounds) {
  struct Case {
    std::optional<app::MonitorSize> monitor;
    double width;
    double height;
  };
  // The monitor is divided by its scale, 48 is taken off each side, and the result is kept between
  // 640x480 and 1280x800. For 1920x1080 at 1.5 that is 1280x720, then 1232x672.
  const std::vector<Case> cases = {
      {app::MonitorSize{1920, 1080, 1}, 1280, 800},
      {app::MonitorSize{1920, 1080, 1.5}, 1232, 672},
      {app::MonitorSize{1366, 768, 1}, 1280, 720},
      {app::MonitorSize{1280, 720, 1.25}, 976, 528},
      {app::MonitorSize{800, 600, 1}, 752, 552},
      {app::MonitorSize{640, 480, 1}, 640, 480},
      {std::nullopt, 1280, 800},
  };
  for (const auto& c : cases) {
    const auto size = app::main_window_size(c.monitor);
    EXPECT_DOUBLE_EQ(size.width, c.width) << (c.monitor ? c.monitor->width : 0);
    EXPECT_DOUBLE_EQ(size.height, c.height) << (c.monitor ? c.monitor->height : 0);
  }
}

}  // namespace
