// Lets a webview capture its canvases as media streams.
#pragma once

#include <webkit2/webkit2.h>

namespace webhost::gtk {

// `canvas.captureStream()` on an accelerated canvas takes the web process down after a few
// seconds in this WebKitGTK; canvases drawn in software capture fine.
void allow_canvas_capture(WebKitSettings* settings);

}  // namespace webhost::gtk
