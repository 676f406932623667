# Embeds the tray icon (config/icons/tray.png) into the executable as bytes:
# brivet::packaged_tray_icon(). Included by tools/CMakeLists.txt after the other generators; adds
# the generated source to BRIVET_GENERATED_SOURCES of the top directory. Replacing the picture
# re-runs this step.
set(tray_icon_png ${CMAKE_SOURCE_DIR}/config/icons/tray.png)
set(tray_icon_cpp ${CMAKE_BINARY_DIR}/generated/lib/tray_icon_png.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tray_icon_png})
file(READ ${tray_icon_png} tray_icon_hex HEX)
string(LENGTH "${tray_icon_hex}" tray_icon_hex_length)
math(EXPR BRIVET_TRAY_ICON_SIZE "${tray_icon_hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," BRIVET_TRAY_ICON_BYTES "${tray_icon_hex}")
file(CONFIGURE OUTPUT ${tray_icon_cpp} @ONLY CONTENT [==[
// Generated from config/icons/tray.png when the build is configured; do not edit.
#include "lib/menus.h"

namespace brivet {
namespace {
const char kTrayIcon[@BRIVET_TRAY_ICON_SIZE@] = {@BRIVET_TRAY_ICON_BYTES@};
}  // namespace
std::string_view packaged_tray_icon() { return {kTrayIcon, sizeof kTrayIcon}; }
}  // namespace brivet
]==])
get_directory_property(brivet_sources_so_far DIRECTORY ${CMAKE_SOURCE_DIR}
  DEFINITION BRIVET_GENERATED_SOURCES)
set(BRIVET_GENERATED_SOURCES ${brivet_sources_so_far} ${tray_icon_cpp} PARENT_SCOPE)
