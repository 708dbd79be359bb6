// What tests and benchmarks reach into the host by, built only with WEBHOST_TEST_SEAMS (on
// for the test build, off for a release): the test-control socket (WEBHOST_TEST_CONTROL),
// mock capture devices (WEBHOST_MOCK_CAPTURE) and ending the process once a window shows
// (WEBHOST_EXIT_ON_SHOW). Without the option each is a no-op and reads no environment.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace webhost::gtk {
class GtkApp;
}

namespace webhost::gtk::seams {

#if WEBHOST_TEST_SEAMS
void window_made(GtkWindow* window, const std::string& label);
void adjust_settings(WebKitSettings* settings);
void start_test_control(GtkApp& app);
#else
inline void window_made(GtkWindow*, const std::string&) {}
inline void adjust_settings(WebKitSettings*) {}
inline void start_test_control(GtkApp&) {}
#endif

}  // namespace webhost::gtk::seams
