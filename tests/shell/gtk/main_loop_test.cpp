#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/gtk/main_loop.h"

namespace {

TEST(GtkMainLoop, RunsPostedWorkOnItsThreadInPostingOrder) {
  shell::gtk::GtkMainLoop loop;
  std::vector<int> seen;
  bool on_thread = true;
  std::thread poster;
  // Work posted from inside the loop runs after what was already queued.
  loop.post([&] {
    loop.post([&] { seen.push_back(3); });
    seen.push_back(1);
    // Another thread posts only now: started earlier, it could queue its
    // quit before item 3 was posted.
    poster = std::thread([&] {
      for (int i = 4; i < 1004; ++i)
        loop.post([&, i] {
          on_thread = on_thread && loop.on_loop_thread();
          seen.push_back(i);
        });
      loop.post([&] { loop.quit(); });
    });
  });
  loop.post([&] { seen.push_back(2); });
  loop.run();
  poster.join();
  ASSERT_EQ(seen.size(), 1003u);
  for (int i = 0; i < 1003; ++i) EXPECT_EQ(seen[i], i + 1);
  EXPECT_TRUE(on_thread);
  EXPECT_TRUE(loop.on_loop_thread());
}

}  // namespace
