#pragma once
// "notification": desktop notifications, shown by the freedesktop
// notification service (org.freedesktop.Notifications on the session bus).
// A desktop program needs no permission to show them:
//   is_permission_granted → true;  request_permission → "granted"
//   notify {options: {title, body?}} → null, once the service has taken it
#include "shell/plugins/commands.h"

namespace shell::plugins {

class NotificationPlugin final : public TablePlugin {
 public:
  NotificationPlugin();
  std::string_view name() const override { return "notification"; }
};

}  // namespace shell::plugins
