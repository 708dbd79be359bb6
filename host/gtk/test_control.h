#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "webhost/ipc.h"

namespace webhost::gtk {

struct TestControlDelegate {
  virtual ~TestControlDelegate() = default;
  virtual WebKitWebView* view_of(const std::string& label) = 0;
  virtual Json list_windows() = 0;
};

// Listens on the socket named by WEBHOST_TEST_CONTROL, if set.
void start_test_control(TestControlDelegate* delegate);

}  // namespace webhost::gtk
