/*
 * Checks that the bundled GStreamer plugin folder is put on the plugin search path and that its
 * autovideoflip element works. use_bundled_plugins runs before gst_init, because GStreamer reads
 * GST_PLUGIN_PATH when it loads plugins. The second test then builds a pipeline that rotates a
 * 64x48 picture and reads the negotiated size at the sink.
 */
#include "gst/bundled_plugins.h"

#include <memory>
#include <string>

#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

namespace {

using webhost::gst::bundled_plugin_dir;
using webhost::gst::use_bundled_plugins;

// True for GStreamer 1.24 and later, or any major above 1; there the test expects nothing to be
// added.
bool gstreamer_has_its_own() {
  guint major, minor, micro, nano;
  gst_version(&major, &minor, &micro, &nano);
  return major > 1 || minor >= 24;
}

// Deleter letting unique_ptr release GStreamer objects through gst_object_unref.
struct Unref {
  void operator()(gpointer p) const { gst_object_unref(p); }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

TEST(BundledGstPlugins, GoFirstOnThePluginPathOnlyWhereGStreamerLacksAutovideoflip) {
  ASSERT_FALSE(bundled_plugin_dir().empty());
  // A known earlier value shows whether the bundled folder is put ahead of it, with ":" between
  // them.
  g_setenv("GST_PLUGIN_PATH", "/elsewhere", TRUE);
  std::string added = use_bundled_plugins();
  if (gstreamer_has_its_own()) {
    EXPECT_EQ(added, "");
    EXPECT_STREQ(g_getenv("GST_PLUGIN_PATH"), "/elsewhere");
    return;
  }
  EXPECT_EQ(added, bundled_plugin_dir());
  EXPECT_EQ(std::string(g_getenv("GST_PLUGIN_PATH")), added + ":/elsewhere");
  // Once there, it is not added again.
  EXPECT_EQ(use_bundled_plugins(), "");
  EXPECT_EQ(std::string(g_getenv("GST_PLUGIN_PATH")), added + ":/elsewhere");
}

TEST(BundledGstPlugins, AutovideoflipNegotiatesAndTurnsThePicture) {
  use_bundled_plugins();
  gst_init(nullptr, nullptr);
  GError* error = nullptr;
  Ref<GstElement> pipeline(gst_parse_launch(
      "videotestsrc num-buffers=3 ! video/x-raw,format=I420,width=64,height=48,framerate=30/1 ! "
      "autovideoflip name=flip video-direction=90r ! fakesink name=sink",
      &error));
  ASSERT_EQ(error, nullptr) << error->message;
  Ref<GstElement> flip(gst_bin_get_by_name(GST_BIN(pipeline.get()), "flip"));
  GstVideoOrientationMethod method;
  g_object_get(flip.get(), "video-direction", &method, nullptr);
  EXPECT_EQ(method, GST_VIDEO_ORIENTATION_90R);

  ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  Ref<GstBus> bus(gst_element_get_bus(pipeline.get()));
  // Waits up to 30 seconds for end of stream or an error; three buffers should reach EOS long
  // before that.
  GstMessage* msg = gst_bus_timed_pop_filtered(bus.get(), 30 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(msg), GST_MESSAGE_EOS);
  gst_message_unref(msg);

  Ref<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
  Ref<GstPad> pad(gst_element_get_static_pad(sink.get(), "sink"));
  GstCaps* caps = gst_pad_get_current_caps(pad.get());
  ASSERT_NE(caps, nullptr);
  int width = 0, height = 0;
  GstStructure* s = gst_caps_get_structure(caps, 0);
  gst_structure_get_int(s, "width", &width);
  gst_structure_get_int(s, "height", &height);
  gst_caps_unref(caps);
  // A 90-degree turn swaps the sides: 64x48 in gives 48 wide and 64 high at the sink.
  EXPECT_EQ(width, 48);
  EXPECT_EQ(height, 64);
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

}  // namespace
