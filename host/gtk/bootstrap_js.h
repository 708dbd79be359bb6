// Installed in every page before its own scripts: the page's end of events, channels and
// the command road. The label placeholder is filled in by the host from the window it made.
#pragma once

namespace webhost::gtk {

inline constexpr const char* kBootstrapScript = R"JS((function () {
  if (window.__webhost) return;
  const listeners = new Set();
  const channels = new Map();
  const bridge = {
    label: __LABEL__,
    ipcBase: __IPC_BASE__,
    listeners,
    channels,
    nextChannel: 1,
    dispatch(event, payloadJson, from) {
      let payload = null;
      try { payload = JSON.parse(payloadJson); } catch (e) { return; }
      for (const cb of Array.from(listeners)) {
        try { cb(event, payload, from === '' ? null : from); } catch (e) { setTimeout(() => { throw e; }); }
      }
    },
    channelBatch(id, batchJson) {
      const cb = channels.get(Number(id));
      if (!cb) return;
      const messages = JSON.parse(batchJson);
      for (const m of messages) {
        try { cb(m); } catch (e) { setTimeout(() => { throw e; }); }
      }
    },
  };
  Object.defineProperty(window, '__webhost', { value: bridge, configurable: false, writable: false });
})();)JS";

}  // namespace webhost::gtk
