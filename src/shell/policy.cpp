/*
 * Folds the policy's answers for one request into a single answer, where Deny outranks Ask and Ask
 * outranks Grant.
 */
#include "shell/policy.h"

#include <vector>

namespace shell {

PermissionAnswer decide_media_request(const PermissionPolicy& policy,
                                      const std::string& window_label, MediaRequest request) {
  if (!policy) return PermissionAnswer::Deny;
  std::vector<DeviceKind> kinds;
  if (request.microphone) kinds.push_back(DeviceKind::Microphone);
  if (request.camera) kinds.push_back(DeviceKind::Camera);
  // With no kinds the loop would be skipped and all_granted would stay true, granting the request
  // without asking the policy.
  if (kinds.empty()) kinds.push_back(DeviceKind::Other);

  bool all_granted = true;
  bool any_denied = false;
  for (DeviceKind kind : kinds) {
    PermissionAnswer answer = policy(window_label, kind);
    any_denied = any_denied || answer == PermissionAnswer::Deny;
    all_granted = all_granted && answer == PermissionAnswer::Grant;
  }
  if (any_denied) return PermissionAnswer::Deny;
  if (all_granted) return PermissionAnswer::Grant;
  // Microphone Grant with camera Ask ends here.
  return PermissionAnswer::Ask;
}

}  // namespace shell
