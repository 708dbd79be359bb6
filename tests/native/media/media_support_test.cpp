#include "media/media_support.h"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "test_app.h"

namespace quorvel::media {
namespace {

using webhost::Json;

bool in_registry(const char* element) {
  GstElementFactory* factory = gst_element_factory_find(element);
  if (!factory) return false;
  gst_object_unref(factory);
  return true;
}

std::set<std::string> missing_elements(const Json& report) {
  std::set<std::string> out;
  for (auto& m : report["missing"]) out.insert(m["element"].get<std::string>());
  return out;
}

// The answer matches the registry itself: a need is reported exactly when none of its
// elements is there, with its package, and every package once.
TEST(MediaSupport, AnswersWhatTheRegistryLacks) {
  unsetenv("GST_PLUGIN_PATH");
  auto report = media_support_report({});
  ASSERT_TRUE(report) << report.message();
  std::set<std::string> expected, packages;
  for (auto& need : recorder_needs()) {
    bool found = false;
    for (auto* e : need.elements) found |= in_registry(e);
    if (!found) {
      expected.insert(need.elements.front());
      if (need.package) packages.insert(need.package);
    }
  }
  EXPECT_EQ(missing_elements(*report), expected);
  // GStreamer 1.22 has no autovideoflip of its own; the application brings it.
  EXPECT_TRUE(expected.count("autovideoflip"));
  for (auto& m : (*report)["missing"])
    if (m["element"] == "autovideoflip") EXPECT_EQ(m, Json::parse(R"({"element":"autovideoflip","alternatives":["autovideoflip"],"package":null})"));
  auto listed = (*report)["packages"].get<std::vector<std::string>>();
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()), packages);
  EXPECT_EQ(listed.size(), packages.size());
}

TEST(MediaSupport, FindsThePluginInTheExtraFolder) {
  unsetenv("GST_PLUGIN_PATH");
  auto report = media_support_report({"/nonexistent-plugin-folder", TEST_GST_PLUGIN_DIR});
  ASSERT_TRUE(report) << report.message();
  EXPECT_FALSE(missing_elements(*report).count("autovideoflip"));
}

// The command reads GST_PLUGIN_PATH, as the application sets it for the web process.
TEST(MediaSupport, CommandLooksInGstPluginPath) {
  setenv("GST_PLUGIN_PATH", "/nonexistent-plugin-folder:" TEST_GST_PLUGIN_DIR, 1);
  EXPECT_EQ(plugin_path_dirs(), (std::vector<std::string>{"/nonexistent-plugin-folder", TEST_GST_PLUGIN_DIR}));
  webhost::testing::TestApp app;
  app.set_handler(media_support_command);
  auto reply = app.call("", "media_support", Json::object());
  ASSERT_FALSE(reply.is_error()) << reply.json.dump();
  EXPECT_FALSE(missing_elements(reply.json).count("autovideoflip"));
  EXPECT_TRUE(reply.json["packages"].is_array());
}

}  // namespace
}  // namespace quorvel::media
