#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that the executable, its web-process
# module, its GStreamer plugin and the FFmpeg sidecar land in one folder, that the sidecar
# runs, and that the desktop entry is there. Usage: install_layout_test.sh CMAKE BUILD_DIR
set -euo pipefail
cmake=$1 build=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

failed=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=1; fi
}

app="$prefix/lib/quorvel"
check "executable installed" test -x "$app/quorvel"
check "web-process module beside it" test -f "$app/webhost-extension/libwebhost_web_extension.so"
check "sidecar beside it" test -x "$app/quorvel-ffmpeg"
check "autovideoflip GStreamer plugin beside it" test -f "$app/gstreamer-1.0/libgstquorvelflip.so"
check "bin/quorvel leads to the executable" test "$(readlink -f "$prefix/bin/quorvel")" = "$(readlink -f "$app/quorvel")"
check "desktop entry installed" test -f "$prefix/share/applications/com.quorvelworks.quorvel.desktop"
check "desktop entry handles quorvel: links" grep -q '^MimeType=.*x-scheme-handler/quorvel;' \
  "$prefix/share/applications/com.quorvelworks.quorvel.desktop"
# Debian 12's validator knows the format up to version 1.4; `SingleMainWindow` comes from 1.5.
desktop_errors() {
  desktop-file-validate "$prefix/share/applications/com.quorvelworks.quorvel.desktop" 2>&1 |
    grep 'error:' | grep -v 'key "SingleMainWindow"' || true
}
if command -v desktop-file-validate >/dev/null; then
  errors=$(desktop_errors)
  check "desktop entry is valid${errors:+: $errors}" test -z "$errors"
fi
version=$("$app/quorvel-ffmpeg" -hide_banner -version 2>&1 | head -n 1) || version=""
check "installed sidecar runs -version (${version:-no output})" test -n "$version"
case "$version" in ffmpeg\ version*) ;; *) echo "FAILED: the sidecar is not ffmpeg"; failed=1 ;; esac
# The installed executable must not need the build tree for its companions.
check "installed executable links no build-tree libraries" \
  bash -c "! ldd '$app/quorvel' | grep -q '$build'"
exit $failed
