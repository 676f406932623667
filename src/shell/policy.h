// How a web view's media-capture request is decided by a window's permission policy.
#pragma once

#include <string>

#include "shell/types.h"

namespace shell {

// What the web view asks for in one request.
struct MediaRequest {
  bool microphone = false;
  bool camera = false;
};

// Asks the policy once per device kind (the microphone first, then the camera; a request for
// neither asks once for "other"). Deny if any kind is denied, grant if all are granted, else ask.
// An empty policy denies.
PermissionAnswer decide_media_request(const PermissionPolicy& policy,
                                      const std::string& window_label, MediaRequest request);

}  // namespace shell
