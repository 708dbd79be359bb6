include_guard(GLOBAL)
# `cmake --install build --prefix /usr/local` puts the application together:
#   <prefix>/lib/quorvel/quorvel                                 the executable
#   <prefix>/lib/quorvel/quorvel-ffmpeg                          the FFmpeg sidecar (the system's ffmpeg)
#   <prefix>/lib/quorvel/webhost-extension/libwebhost_web_extension.so   the web-process module
#   <prefix>/lib/quorvel/gstreamer-1.0/libgstquorvelflip.so     autovideoflip for GStreamer before 1.24
#   <prefix>/lib/quorvel/resources/denoise/                     the noise filter's model folder (empty)
#   <prefix>/bin/quorvel                                         a link to the executable, for PATH
#   <prefix>/share/applications/com.quorvelworks.quorvel.desktop
# The host finds the sidecar and the web-process module beside the executable it runs from
# (/proc/self/exe, links resolved), so they stay in one folder.
set(QUORVEL_INSTALL_APPDIR "lib/quorvel" CACHE STRING "Folder under the prefix holding the executable and its companions")

find_program(SYSTEM_FFMPEG ffmpeg REQUIRED)

install(TARGETS quorvel RUNTIME DESTINATION ${QUORVEL_INSTALL_APPDIR})
install(TARGETS webhost_web_extension LIBRARY DESTINATION ${QUORVEL_INSTALL_APPDIR}/webhost-extension)
install(DIRECTORY DESTINATION ${QUORVEL_INSTALL_APPDIR}/resources/denoise)
install(TARGETS gstquorvelflip LIBRARY DESTINATION ${QUORVEL_INSTALL_APPDIR}/gstreamer-1.0)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/com.quorvelworks.quorvel.desktop DESTINATION share/applications)
install(CODE "
  set(app \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QUORVEL_INSTALL_APPDIR}\")
  file(REMOVE \"\${app}/quorvel-ffmpeg\")
  file(CREATE_LINK \"${SYSTEM_FFMPEG}\" \"\${app}/quorvel-ffmpeg\" SYMBOLIC)
  message(STATUS \"Installing: \${app}/quorvel-ffmpeg -> ${SYSTEM_FFMPEG}\")
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(REMOVE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/quorvel\")
  file(RELATIVE_PATH target \"\${CMAKE_INSTALL_PREFIX}/bin\" \"\${CMAKE_INSTALL_PREFIX}/${QUORVEL_INSTALL_APPDIR}/quorvel\")
  file(CREATE_LINK \"\${target}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/quorvel\" SYMBOLIC)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/quorvel -> \${target}\")
")
