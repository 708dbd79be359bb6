/* A GStreamer plugin that registers an element named "autovideoflip": an empty bin is
   enough for a registry lookup. C, so that the plugin description keeps its exported name. */
#include <gst/gst.h>

typedef struct {
  GstBin parent;
} TestFlip;
typedef struct {
  GstBinClass parent_class;
} TestFlipClass;

G_DEFINE_TYPE(TestFlip, test_flip, GST_TYPE_BIN)

static void test_flip_class_init(TestFlipClass* klass) {
  gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Test flip", "Filter/Effect/Video", "A stand-in",
                                        "Quorvel");
}

static void test_flip_init(TestFlip* self) { (void)self; }

static gboolean plugin_init(GstPlugin* plugin) {
  return gst_element_register(plugin, "autovideoflip", GST_RANK_NONE, test_flip_get_type());
}

#define PACKAGE "quorvel-test"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, testautovideoflip, "Test autovideoflip", plugin_init, "1.0",
                  "LGPL", PACKAGE, "https://example.test")
