/*
 * Answers two permission questions with constants and turns notify into a D-Bus call to the
 * notification service. The notify handler checks its options first, then copies what it needs
 * into a Notice and leaves the slow part to reply_blocking, whose function calls show and gives
 * its result as the reply.
 */
#include "shell/plugins/notification.h"

#include <gio/gio.h>

#include "shell/args.h"

namespace shell::plugins {
namespace {

// Limits the wait for the Notify answer only; connecting to the bus is not covered by it.
constexpr int kCallTimeoutMs = 5000;

// Owns copies of its texts, so the blocking work needs neither the call's arguments nor the
// application's context.
struct Notice {
  std::string app_name;
  std::string desktop_entry;
  std::string title;
  std::string body;
};

base::Expected<void> show(const Notice& notice) {
  GError* error = nullptr;
  // Gives a reference to the shared session connection, which has to be released once the call is
  // over.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string message = std::string("cannot show the notification: ") + (error ? error->message : "no session bus");
    if (error) g_error_free(error);
    return base::unexpected(std::move(message));
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(notice.desktop_entry.c_str()));
  // The 0 asks for a new notification instead of replacing an earlier one, and -1 leaves the
  // display time to the service. Building the tuple uses up both builders and the call takes over
  // the tuple, so none of them is freed here.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", notice.app_name.c_str(), 0u, "", notice.title.c_str(), notice.body.c_str(),
                    &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  // Released before the reply is examined, so success and failure both give the reference back.
  g_object_unref(bus);
  if (!reply) {
    std::string message = std::string("cannot show the notification: ") + (error ? error->message : "no answer");
    if (error) g_error_free(error);
    return base::unexpected(std::move(message));
  }
  // The answer carries the notification's id, which is not kept.
  g_variant_unref(reply);
  return {};
}

}  // namespace

NotificationPlugin::NotificationPlugin() {
  on("is_permission_granted", [](Invocation& call, App&) { call.responder.reply(Reply::json(nlohmann::json(true))); });
  on("request_permission",
     [](Invocation& call, App&) { call.responder.reply(Reply::json(nlohmann::json("granted"))); });
  on("notify", [](Invocation& call, App& app) {
    auto options = args::record(call, "options");
    if (!options) return fail(call.responder, std::move(options).error());
    auto title = text_field(call, "options", *options, "title");
    if (!title) return fail(call.responder, std::move(title).error());
    // Two levels: the Expected fails for a bad value, while the optional inside it is empty when
    // the title is missing.
    if (!*title) return fail(call.responder, args::invalid(call, "options", "missing field `title`"));
    auto body = text_field(call, "options", *options, "body");
    if (!body) return fail(call.responder, std::move(body).error());
    Notice notice{app.context().product_name, app.context().identifier, std::move(**title), body->value_or("")};
    // show waits on the bus, for up to five seconds in the Notify call, so it must not run inside
    // the handler itself.
    reply_blocking(app, call, [notice = std::move(notice)]() -> base::Expected<Reply> {
      if (auto shown = show(notice); !shown) return base::unexpected(std::move(shown).error());
      return Reply::null();
    });
  });
}

}  // namespace shell::plugins
