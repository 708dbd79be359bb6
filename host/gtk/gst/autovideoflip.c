/* `autovideoflip` for GStreamer releases that lack it (it arrived in 1.24).
 *
 * WebKit's video encoder bin creates an element by this name; without it MediaRecorder
 * writes no video at all. This is a bin around `videoflip` that forwards the orientation
 * property, which is all WebKit asks of it. The host loads it only when the registry has
 * no `autovideoflip` of its own. */
#include <gst/gst.h>
#include <gst/video/video.h>

#define QUORVEL_TYPE_AUTO_VIDEO_FLIP (quorvel_auto_video_flip_get_type())
G_DECLARE_FINAL_TYPE(QuorvelAutoVideoFlip, quorvel_auto_video_flip, QUORVEL, AUTO_VIDEO_FLIP, GstBin)

struct _QuorvelAutoVideoFlip {
  GstBin parent;
  GstElement *flip;
};

enum { PROP_0, PROP_VIDEO_DIRECTION };

static void quorvel_auto_video_flip_direction_init(GstVideoDirectionInterface *iface) { (void)iface; }

G_DEFINE_TYPE_WITH_CODE(QuorvelAutoVideoFlip, quorvel_auto_video_flip, GST_TYPE_BIN,
                        G_IMPLEMENT_INTERFACE(GST_TYPE_VIDEO_DIRECTION, quorvel_auto_video_flip_direction_init))

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

static void add_ghost(QuorvelAutoVideoFlip *self, const char *name, GstStaticPadTemplate *templ) {
  GstPad *target = gst_element_get_static_pad(self->flip, name);
  GstPad *ghost = gst_ghost_pad_new_from_template(name, target, gst_static_pad_template_get(templ));
  gst_object_unref(target);
  gst_element_add_pad(GST_ELEMENT(self), ghost);
}

static void quorvel_auto_video_flip_init(QuorvelAutoVideoFlip *self) {
  self->flip = gst_element_factory_make("videoflip", NULL);
  if (!self->flip) return; /* plugins-good missing: the element stays without pads and fails to link */
  gst_bin_add(GST_BIN(self), self->flip);
  add_ghost(self, "sink", &sink_template);
  add_ghost(self, "src", &src_template);
}

static void quorvel_auto_video_flip_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
  QuorvelAutoVideoFlip *self = QUORVEL_AUTO_VIDEO_FLIP(object);
  if (id != PROP_VIDEO_DIRECTION) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  if (self->flip) g_object_set_property(G_OBJECT(self->flip), "video-direction", value);
}

static void quorvel_auto_video_flip_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
  QuorvelAutoVideoFlip *self = QUORVEL_AUTO_VIDEO_FLIP(object);
  if (id != PROP_VIDEO_DIRECTION) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  if (self->flip)
    g_object_get_property(G_OBJECT(self->flip), "video-direction", value);
  else
    g_value_set_enum(value, GST_VIDEO_ORIENTATION_IDENTITY);
}

static void quorvel_auto_video_flip_class_init(QuorvelAutoVideoFlipClass *klass) {
  GObjectClass *object_class = G_OBJECT_CLASS(klass);
  GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
  object_class->set_property = quorvel_auto_video_flip_set_property;
  object_class->get_property = quorvel_auto_video_flip_get_property;
  g_object_class_override_property(object_class, PROP_VIDEO_DIRECTION, "video-direction");
  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(element_class, "Video flipper (videoflip bin)", "Filter/Effect/Video",
                                        "Flips and rotates video through videoflip", "Quorvel");
}

static gboolean plugin_init(GstPlugin *plugin) {
  return gst_element_register(plugin, "autovideoflip", GST_RANK_NONE, QUORVEL_TYPE_AUTO_VIDEO_FLIP);
}

#define PACKAGE "quorvel"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, quorvelflip, "autovideoflip for GStreamer before 1.24",
                  plugin_init, "1.0", "LGPL", "quorvel", "https://quorvel.app")
