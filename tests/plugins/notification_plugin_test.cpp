// Notifications reach the freedesktop service on the session bus. The test
// runs a bus of its own (dbus-daemon with no service files) and plays the
// notification service on it.
#include "shell/plugins/notification.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "harness.h"

namespace {

namespace fs = std::filesystem;

// GDBus checks incoming calls against this description, so on_method can unpack the Notify
// arguments without testing their types.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

// Written by the service thread and read by the test, hence the mutex.
struct Received {
  std::mutex mutex;
  std::vector<std::string> notices;  // "app|summary|body|desktop-entry"
};

// Runs on the thread that serve starts, and turns one Notify call into one line of notices.
void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
  auto* received = static_cast<Received*>(data);
  if (std::string_view(method) != "Notify") return;
  const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  guint32 replaces = 0;
  gint32 timeout = 0;
  GVariantIter* actions = nullptr;
  GVariant* hints = nullptr;
  // The "&s" strings point into parameters and need no freeing, while the actions iterator and the
  // hints are owned here and released below.
  g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                &timeout);
  // Stays empty when the hint is missing or is not a string, so the notice then ends in a bare
  // separator.
  const char* entry = "";
  g_variant_lookup(hints, "desktop-entry", "&s", &entry);
  {
    // The notice is stored before the reply is sent, so a caller whose notify has succeeded is
    // sure to find it. The entry is copied here too, as it points into hints.
    std::lock_guard lock(received->mutex);
    received->notices.push_back(std::string(app) + "|" + summary + "|" + body + "|" + entry);
  }
  g_variant_iter_free(actions);
  g_variant_unref(hints);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
}

// A private bus, and a stand-in for the notification service on it.
class NotificationBus {
 public:
  NotificationBus() {
    const fs::path config = temp_.path() / "bus.conf";
    socket_ = temp_.path() / "bus";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the daemon is started.
    std::ofstream(config)
        << "<busconfig><type>session</type><listen>unix:path=" << socket_.string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
           "</policy></busconfig>";
    // With --nofork the daemon keeps this process id, which the destructor signals and waits for.
    daemon_ = ::fork();
    if (daemon_ == 0) {
      const std::string option = "--config-file=" + config.string();
      ::execlp("dbus-daemon", "dbus-daemon", option.c_str(), "--nofork", "--nopidfile", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The socket file is the sign that the daemon is listening. If the exec failed, it never
    // appears and this gives up after the default five seconds.
    available_ = eventually([&] { return fs::exists(socket_); });
  }
  ~NotificationBus() {
    // loop_ is set only once serve has run. The thread must be joined before the last reference is
    // dropped, as it is still inside g_main_loop_run until then.
    if (loop_) {
      g_main_loop_quit(loop_);
      service_.join();
      g_main_loop_unref(loop_);
    }
    // A failed fork leaves -1, and kill(-1) would signal every process the user may signal.
    if (daemon_ > 0) {
      ::kill(daemon_, SIGTERM);
      ::waitpid(daemon_, nullptr, 0);
    }
  }
  bool available() const { return available_; }
  std::string address() const { return "unix:path=" + socket_.string(); }

  // Takes the service's name and answers Notify calls until destroyed.
  void serve(Received& received) {
    std::promise<void> ready;
    service_ = std::thread([&] {
      GMainContext* context = g_main_context_new();
      // GDBus delivers calls to the context that is the thread's default at registration, so this
      // has to come before the object is registered for on_method to run in this thread's loop.
      g_main_context_push_thread_default(context);
      loop_ = g_main_loop_new(context, FALSE);
      GDBusConnection* connection =
          g_dbus_connection_new_for_address_sync(address().c_str(),
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, nullptr);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
      // The object is registered before the name is requested, so nobody can reach the name and
      // find no object behind it.
      g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                        &received, nullptr, nullptr);
      GVariant* owned = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
          nullptr, nullptr);
      if (owned) g_variant_unref(owned);
      // The loop is not running yet, but a call that arrives now waits in the context until it
      // does.
      ready.set_value();
      g_main_loop_run(loop_);
      g_dbus_node_info_unref(node);
      g_object_unref(connection);
      g_main_context_pop_thread_default(context);
      g_main_context_unref(context);
    });
    // Waiting here keeps the local promise alive for the thread and makes its write to loop_
    // visible to the destructor.
    ready.get_future().wait();
  }

 private:
  test_support::TempFolder temp_;
  fs::path socket_;
  pid_t daemon_ = -1;
  bool available_ = false;
  GMainLoop* loop_ = nullptr;
  std::thread service_;
};

TEST(NotificationPlugin, SendsTheTitleAndBodyToTheDesktopService) {
  NotificationBus bus;
  if (!bus.available()) GTEST_SKIP() << "dbus-daemon is not installed";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  Harness h(plugins(std::make_unique<shell::plugins::NotificationPlugin>()));
  EXPECT_EQ(h.value("plugin:notification|is_permission_granted"), true);
  EXPECT_EQ(h.value("plugin:notification|request_permission"), "granted");

  const nlohmann::json invite = {
      {"options", {{"title", "Read together"}, {"body", "ana@example.com invited you to a voice chat"}}}};
  // The bus is up but nobody owns the service's name yet, so the call must fail. The same app
  // succeeds further down, which shows that an early failure does not stick.
  auto unserved = h.call("plugin:notification|notify", invite);
  EXPECT_EQ(unserved.kind, shell::Reply::Kind::Failure);
  EXPECT_TRUE(unserved.text.starts_with("cannot show the notification: ")) << unserved.text;

  Received received;
  bus.serve(received);
  EXPECT_EQ(h.value("plugin:notification|notify", invite), nullptr);
  // Held to the end of the test, so the last call must not reach on_method, which takes the same
  // mutex. It is expected to fail on its arguments first.
  std::lock_guard lock(received.mutex);
  // The first and last parts are the product name and the identifier that Harness sets.
  EXPECT_EQ(received.notices,
            std::vector<std::string>{"Ovrel|Read together|ana@example.com invited you to a voice chat|com.test"});
  EXPECT_EQ(h.call("plugin:notification|notify", {{"options", {{"body", "no title"}}}}).text,
            "invalid args `options` for command `plugin:notification|notify`: missing field `title`");
}

}  // namespace
