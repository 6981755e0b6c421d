// Our autovideoflip (shell/gtk/gstreamer/autovideoflip.c) in real GStreamer
// pipelines, and when the program offers it to the web processes.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "gstreamer_elements.h"

namespace {

namespace fs = std::filesystem;
using shell::gtk::kOwnFlipPluginName;
using shell::gtk::offer_own_gstreamer_elements;

// Ours is loaded by its file, so that it is the autovideoflip the pipelines
// make even where the system's GStreamer has one of its own.
class OwnAutoVideoFlip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    GstPlugin* plugin = gst_plugin_load_file(OVREL_GST_FLIP_PLUGIN, &error);
    ASSERT_NE(plugin, nullptr) << (error ? error->message : "no error");
    EXPECT_EQ(gst_plugin_get_name(plugin), kOwnFlipPluginName);
    gst_object_unref(plugin);
  }
};

struct Played {
  std::string error;  // empty: the pipeline reached its end
  int width = 0;      // of what reached the sink
  int height = 0;
  int buffers = 0;
};

// Plays `description` to its end (or its first error) and reports what reached the element named "sink".
Played play(const std::string& description) {
  Played run;
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (!pipeline || error) {
    run.error = error ? error->message : "no pipeline";
    g_clear_error(&error);
    if (pipeline) gst_object_unref(pipeline);
    return run;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  g_object_set(sink, "signal-handoffs", TRUE, nullptr);
  g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer count) {
                     ++*static_cast<int*>(count);
                   }),
                   &run.buffers);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND,
                                                   GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (!message) {
    run.error = "neither an end nor an error within 20 s";
  } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    gst_message_parse_error(message, &error, nullptr);
    run.error = error->message;
    g_clear_error(&error);
  }
  if (message) gst_message_unref(message);
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
    const GstStructure* format = gst_caps_get_structure(caps, 0);
    gst_structure_get_int(format, "width", &run.width);
    gst_structure_get_int(format, "height", &run.height);
    gst_caps_unref(caps);
  }
  gst_object_unref(pad);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(bus);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return run;
}

TEST_F(OwnAutoVideoFlip, IsTheOneMadeByNameAndActsAsVideoDirection) {
  GstElement* flip = gst_element_factory_make("autovideoflip", nullptr);
  ASSERT_NE(flip, nullptr);
  GstElementFactory* factory = gst_element_get_factory(flip);
  EXPECT_EQ(gst_plugin_feature_get_plugin_name(GST_PLUGIN_FEATURE(factory)), kOwnFlipPluginName);
  EXPECT_TRUE(GST_IS_BIN(flip));
  // The recorder links it through these two pads.
  for (const char* name : {"sink", "src"}) {
    GstPad* pad = gst_element_get_static_pad(flip, name);
    EXPECT_NE(pad, nullptr) << name;
    if (pad) gst_object_unref(pad);
  }
  gst_util_set_object_arg(G_OBJECT(flip), "video-direction", "auto");
  int direction = -1;
  g_object_get(flip, "video-direction", &direction, nullptr);
  EXPECT_EQ(direction, 8);  // GST_VIDEO_ORIENTATION_AUTO
  gst_object_unref(flip);
}

TEST_F(OwnAutoVideoFlip, PassesAStreamToItsEnd) {
  const Played run = play("videotestsrc num-buffers=30 ! autovideoflip ! fakesink name=sink");
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.buffers, 30);
}

// Each case: the stream's image-orientation tag (none: no tag), the
// element's video-direction, and the picture size that comes out of a
// 320×240 input. As GStreamer's own element: the tag counts only in "auto".
TEST_F(OwnAutoVideoFlip, TurnsThePictureAsItsDirectionAndTheStreamsTagSay) {
  struct Case {
    std::optional<std::string> tag;
    std::string direction;
    int width;
    int height;
  };
  const Case cases[] = {
      {"rotate-90", "auto", 240, 320},
      {"rotate-270", "auto", 240, 320},
      {"rotate-180", "auto", 320, 240},
      {std::nullopt, "auto", 320, 240},
      {"rotate-90", "identity", 320, 240},
      {std::nullopt, "90r", 240, 320},
  };
  for (const Case& c : cases) {
    const std::string tag = c.tag ? " ! taginject tags=\"image-orientation=" + *c.tag + "\"" : "";
    const Played run = play("videotestsrc num-buffers=10 ! video/x-raw,width=320,height=240" + tag +
                         " ! autovideoflip video-direction=" + c.direction + " ! fakesink name=sink");
    const std::string label = c.tag.value_or("no tag") + ", " + c.direction;
    EXPECT_EQ(run.error, "") << label;
    EXPECT_EQ(run.buffers, 10) << label;
    EXPECT_EQ(run.width, c.width) << label;
    EXPECT_EQ(run.height, c.height) << label;
  }
}

// Each test runs in a process of its own (CTest), so the environment it changes is its own.
class OfferedFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ovrel-gst-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    gst_init(nullptr, nullptr);
    // Where the system's GStreamer has its own autovideoflip (1.24 on), nothing is offered.
    guint major = 0, minor = 0, micro = 0, nano = 0;
    gst_version(&major, &minor, &micro, &nano);
    system_has_it_ = major > 1 || (major == 1 && minor >= 24);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string path() const {
    const char* value = g_getenv("GST_PLUGIN_PATH");
    return value ? value : "<unset>";
  }

  fs::path folder_;
  bool system_has_it_ = false;
};

TEST_F(OfferedFolder, GoesFirstOnThePluginPathWhenTheSystemLacksTheElement) {
  g_setenv("GST_PLUGIN_PATH", "/opt/elsewhere", TRUE);
  if (system_has_it_) {
    EXPECT_FALSE(offer_own_gstreamer_elements(folder_));
    EXPECT_EQ(path(), "/opt/elsewhere");
    return;
  }
  EXPECT_TRUE(offer_own_gstreamer_elements(folder_));
  EXPECT_EQ(path(), folder_.string() + ":/opt/elsewhere");
  // Offered again (a restarted program inherits the path): named once.
  EXPECT_TRUE(offer_own_gstreamer_elements(folder_));
  EXPECT_EQ(path(), folder_.string() + ":/opt/elsewhere");
}

TEST_F(OfferedFolder, IsTheWholePathWhenThereWasNone) {
  g_unsetenv("GST_PLUGIN_PATH");
  EXPECT_EQ(offer_own_gstreamer_elements(folder_), !system_has_it_);
  EXPECT_EQ(path(), system_has_it_ ? "<unset>" : folder_.string());
}

TEST_F(OfferedFolder, IsNotOfferedWhenItIsMissing) {
  g_unsetenv("GST_PLUGIN_PATH");
  EXPECT_FALSE(offer_own_gstreamer_elements(folder_ / "missing"));
  EXPECT_FALSE(offer_own_gstreamer_elements(fs::path()));
  EXPECT_EQ(path(), "<unset>");
}

// Our own plugin in the registry (its folder was already on the path when
// the program started) is not taken for the system's.
TEST_F(OfferedFolder, OursInTheRegistryIsNotTheSystems) {
  if (system_has_it_) GTEST_SKIP() << "this GStreamer has its own autovideoflip";
  GstPlugin* plugin = gst_plugin_load_file(OVREL_GST_FLIP_PLUGIN, nullptr);
  ASSERT_NE(plugin, nullptr);
  gst_object_unref(plugin);
  g_unsetenv("GST_PLUGIN_PATH");
  EXPECT_TRUE(offer_own_gstreamer_elements(folder_));
  EXPECT_EQ(path(), folder_.string());
}

}  // namespace
