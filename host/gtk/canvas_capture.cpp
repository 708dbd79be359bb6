/*
 * Switches off accelerated canvas drawing in a webview's settings, looking the feature up by its
 * identifier.
 */
#include "canvas_capture.h"

namespace webhost::gtk {

namespace {

// Checks every feature in the list and sets each one whose identifier matches; an unknown
// identifier changes nothing.
void set_feature(WebKitSettings* settings, const char* identifier, bool enabled) {
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* f = webkit_feature_list_get(all, i);
    if (g_strcmp0(webkit_feature_get_identifier(f), identifier) == 0)
      webkit_settings_set_feature_enabled(settings, f, enabled);
  }
  webkit_feature_list_unref(all);
}

}  // namespace

void allow_canvas_capture(WebKitSettings* settings) { set_feature(settings, "CanvasUsesAcceleratedDrawing", false); }

}  // namespace webhost::gtk
