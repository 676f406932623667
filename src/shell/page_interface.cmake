# Embeds the page interface script (page_interface.js beside this file) into the shell as a C++
# string literal: shell::kPageInterfaceSource. Included by the top CMakeLists.txt; sets
# BRIVET_PAGE_INTERFACE_SOURCE to the generated source, which the shell's library compiles.
# Editing the script re-runs this step.
set(page_interface_js ${CMAKE_CURRENT_LIST_DIR}/page_interface.js)
set(page_interface_cpp ${CMAKE_BINARY_DIR}/generated/shell/page_interface_source.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page_interface_js})
file(READ ${page_interface_js} BRIVET_PAGE_INTERFACE_JS)
if(BRIVET_PAGE_INTERFACE_JS MATCHES "\\)BRIVET_JS\"")
  message(FATAL_ERROR "page_interface.js must not contain the literal's closing delimiter")
endif()
file(CONFIGURE OUTPUT ${page_interface_cpp} @ONLY CONTENT [==[
// Generated from src/shell/page_interface.js when the build is configured; do not edit.
#include "shell/bridge.h"

namespace shell {
const char* const kPageInterfaceSource = R"BRIVET_JS(@BRIVET_PAGE_INTERFACE_JS@)BRIVET_JS";
}  // namespace shell
]==])
set(BRIVET_PAGE_INTERFACE_SOURCE ${page_interface_cpp})
