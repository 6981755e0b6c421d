/*
 * Builds the GTK windows with their web views and answers the requests those views make through
 * the two registered schemes. Impl holds the shared web context and the key, which is written into
 * the bridge script and compared again on each IPC call. Asset requests go to a blocking task and
 * IPC calls to the app as an Invocation; both come back through answer_later, which finishes them
 * on the main loop. Events travel the other way, as scripts that deliver runs in the page.
 */
#include "shell/gtk/window_system.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <strings.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "bridge_source.h"
#include "capture_devices.h"
#include "file_drops.h"
#include "gstreamer_elements.h"

namespace shell::gtk {
namespace {

using json = nlohmann::json;

// Gives the text as a quoted JSON string, which deliver uses as a JavaScript literal: say "hi"
// becomes "say \"hi\"". Bytes that are not valid UTF-8 are replaced, where the default handler
// would throw.
std::string json_text(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Compares without an early exit, so the time taken says nothing about the key.
bool same_key(std::string_view given, std::string_view key) {
  // Unequal lengths end here, which also keeps the loop's indexing of given within its range.
  if (given.size() != key.size()) return false;
  unsigned char difference = 0;
  // Collects each bit in which two bytes differ: 0x41 against 0x43 leaves 0x02, and no later pair
  // can clear it again.
  for (std::size_t i = 0; i < key.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ key[i]);
  return difference == 0;
}

// Consumes the response but leaves the caller's reference to the request alone; answer_later drops
// that one afterwards.
void finish(WebKitURISchemeRequest* request, HttpResponse&& response) {
  // The body is handed to GLib as it is, not copied: a sentence's audio
  // travels from the command to the page without a copy.
  auto* body = new std::vector<std::uint8_t>(std::move(response.body));
  // From here the GBytes owns the vector and deletes it with its last reference. The stream holds
  // a reference too, so the body can outlive this function while WebKit reads it.
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    // The content type is set on the reply itself as well as kept among the headers. Names compare
    // without regard to case, so content-type matches too.
    if (::strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(reply, value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply);
  // These drop only the references made here; the reply keeps the stream, and the stream the
  // bytes, for as long as they are needed.
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Hands the pixels to GTK; an icon whose size and data disagree is left out.
void set_icon(GtkWindow* window, const WindowIcon& icon) {
  // With sides of at most 16384, a row is at most 65536 bytes and the whole image 2^30, so the
  // casts to int and the product below cannot overflow.
  constexpr std::uint32_t max_side = 1 << 14;
  if (icon.width == 0 || icon.height == 0 || icon.width > max_side || icon.height > max_side) return;
  // Four bytes a pixel without padding: a 32 by 32 icon has rows of 128 bytes and must bring
  // exactly 4096.
  const std::size_t row = std::size_t{icon.width} * 4;
  if (icon.rgba.size() != row * icon.height) return;
  // This copies the pixels, so the pixbuf does not depend on the icon's own buffer after the call.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(row));
  g_bytes_unref(bytes);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
}

// The microphone and camera are opened for the application's own page only
// (the share dialog's clips ask for them on the user's click); every other
// request keeps WebKit's answer, a refusal.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  // Listing the devices is a separate request from opening them, so both kinds count as media
  // here.
  const bool media =
      WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) || WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request);
  const char* uri = webkit_web_view_get_uri(view);
  if (!media || !uri || !is_app_url(uri)) return FALSE;
  webkit_permission_request_allow(request);
  return TRUE;
}

// Pages are composited on the graphics device when there is one; without one
// WebKit would emulate GL on the CPU (slow to start, well over 100 MB more).
bool machine_has_graphics_device() {
  // Looked up on the first call and kept for the life of the process, so the environment set at
  // start and the policy of later views rest on the same answer.
  static const bool device = has_graphics_device();
  return device;
}

// With a device present, the view keeps WebKit's default policy.
void choose_rendering(WebKitWebView* view) {
  if (machine_has_graphics_device()) return;
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

// Media capture for reaction clips and voice calls (WebKit's media recorder
// is on by default). The test variant may swap the real devices for WebKit's
// mock microphone and camera (capture_devices.h).
void enable_media(WebKitWebView* view, bool automated) {
  // The settings belong to the view and are only borrowed, so there is nothing to release. The
  // mock setting is touched only on a yes.
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  if (use_mock_capture_devices(automated)) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
}

bool allowed_navigation(const char* uri) {
  if (!uri) return false;
  const std::string_view url(uri);
  return is_app_url(url) || url.starts_with("about:") || url.starts_with("blob:app://localhost/") ||
         url.starts_with("data:");
}

}  // namespace

class WebViewWindow;

// The context's callbacks get this object's address and each window holds a reference to it, so it
// must stay in one place and outlive them both.
struct GtkWindowSystem::Impl {
  App& app;
  ShellOptions options;
  // One key serves all views, so it does not tell windows apart; on_ipc_request checks the
  // window's label as well.
  std::string key = random_key();
  WebKitWebContext* context = nullptr;
  // Weak, so this list does not keep a window alive; window_of skips the entries that have
  // expired.
  std::vector<std::weak_ptr<WebViewWindow>> windows;
  // Borrowed: set when the automated IPC window is built and cleared in on_destroy. After that an
  // automation session that asks for a view gets null.
  WebKitWebView* automation_view = nullptr;

  Impl(App& app, ShellOptions options);
  std::shared_ptr<WebViewWindow> window_of(WebKitWebView* view) const;
  std::string bridge_script() const;

  static void on_app_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);

  void answer_later(WebKitURISchemeRequest* request, HttpResponse response);
  void take_call(WebKitURISchemeRequest* request, std::string command, std::string label, std::string content_type,
                 std::span<const std::uint8_t> body);
};

// Serves the app both as a window to control and as a sink for its events. GTK owns the widgets;
// window_ and view_ are borrowed and become null in on_destroy, while this object may live on. The
// public methods that use the widgets therefore check for null first.
class WebViewWindow final : public Window, public EventSink {
 public:
  WebViewWindow(GtkWindowSystem::Impl& system, const WindowOptions& options) : system_(system), label_(options.label) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, options.title.c_str());
    if (system.options.default_icon) set_icon(window_, *system.options.default_icon);
    // Adding a half before the cut to int rounds to the nearest whole pixel: 800.6 becomes 801 and
    // 800.4 becomes 800. These stand as the normal size until a configure event brings the real
    // one.
    normal_width_ = static_cast<int>(options.width + 0.5);
    normal_height_ = static_cast<int>(options.height + 0.5);
    gtk_window_set_default_size(window_, normal_width_, normal_height_);
    if (options.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string bridge = system.bridge_script();
    // The bridge script carries the key, so it is injected only into pages of this origin; an
    // about: or data: page that the navigation rule lets through does not get it. The list ends
    // with null.
    const char* const origins[] = {"app://localhost/*", nullptr};
    // Running at document start puts the bridge in place before the page's own scripts look for
    // it, and top frame only keeps the key out of embedded frames.
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, origins, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    const bool automated = system.options.automation && label_ == system.options.ipc_window;
    // Read-aloud starts its audio when a voice download it waited for ends,
    // long after the click that asked for it: the application's own view may
    // play without a fresh gesture.
    WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    // The context, content manager, automation flag and policies can be given only at
    // construction, hence g_object_new with all of them at once.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", system.context, "user-content-manager",
                                         content, "is-controlled-by-automation", automated, "website-policies",
                                         policies, nullptr));
    // The view has taken its own references to both, so the ones made here can go.
    g_object_unref(policies);
    g_object_unref(content);
    if (automated) system.automation_view = view_;
    enable_media(view_, automated);
    choose_rendering(view_);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    forward_file_drops(system.app, GTK_WIDGET(view_));

    // The handlers that get this hold it as a bare pointer, so the object has to live until the
    // widgets are destroyed.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
    // Loading comes last, so the policy and permission handlers are connected in time for the
    // first page.
    webkit_web_view_load_uri(view_, options.url.c_str());
  }

  const std::string& label() const override { return label_; }
  WebKitWebView* view() const { return view_; }

  base::Expected<void> show() override {
    if (!window_) return base::unexpected(std::string("the window is closed"));
    gtk_widget_show_all(GTK_WIDGET(window_));
    return {};
  }
  base::Expected<void> unminimize() override {
    if (!window_) return base::unexpected(std::string("the window is closed"));
    gtk_window_deiconify(window_);
    return {};
  }
  base::Expected<void> set_focus() override {
    if (!window_) return base::unexpected(std::string("the window is closed"));
    gtk_window_present(window_);
    return {};
  }

  // While the window is maximised or fullscreen this gives the normal geometry kept by
  // on_configure. A 1000 by 700 window maximised on a 1920 by 1080 screen still reports 1000 by
  // 700, with the maximised flag set, so a later restore knows the size to go back to.
  WindowPlacement placement() const override {
    WindowPlacement placement{normal_x_,  normal_y_,   normal_width_, normal_height_,
                              maximized_, fullscreen_, false,         true};
    if (!window_) return placement;
    if (!maximized_ && !fullscreen_) {
      gtk_window_get_position(window_, &placement.x, &placement.y);
      gtk_window_get_size(window_, &placement.width, &placement.height);
    }
    placement.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
    placement.decorated = gtk_window_get_decorated(window_);
    return placement;
  }

  // Applies only the parts whose bit is set in flags. Size and position come before the maximised
  // and fullscreen states, so the window has its normal geometry to return to when it leaves them.
  void restore(const WindowPlacement& placement, unsigned flags) override {
    if (!window_) return;
    if (flags & kStateDecorations) gtk_window_set_decorated(window_, placement.decorated);
    if (flags & kStateSize) {
      normal_width_ = placement.width;
      normal_height_ = placement.height;
      // The default size counts for a window that has not been shown yet, the resize for one
      // already on screen.
      gtk_window_set_default_size(window_, placement.width, placement.height);
      gtk_window_resize(window_, placement.width, placement.height);
    }
    if (flags & kStatePosition) {
      normal_x_ = placement.x;
      normal_y_ = placement.y;
      // A centred window would otherwise still be placed by the centring rule when it is first
      // shown, and the move would be lost.
      gtk_window_set_position(window_, GTK_WIN_POS_NONE);
      gtk_window_move(window_, placement.x, placement.y);
    }
    // These only switch a state on; a placement without it leaves the window as it is.
    if ((flags & kStateMaximized) && placement.maximized) gtk_window_maximize(window_);
    if ((flags & kStateFullscreen) && placement.fullscreen) gtk_window_fullscreen(window_);
  }

  // GTK passes the preference on to the window manager (the window's
  // _GTK_THEME_VARIANT) and to its own decorations; it holds for the whole
  // application, which has this one window.
  void set_dark_theme(bool dark) override {
    if (!window_) return;
    g_object_set(gtk_widget_get_settings(GTK_WIDGET(window_)), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE,
                 nullptr);
  }

  // Events reach the page only while it is the application's own.
  void deliver(const std::string& event, const std::string& payload_json) override {
    if (!view_) return;
    const char* uri = webkit_web_view_get_uri(view_);
    if (!uri || !is_app_url(uri)) return;
    // The guard makes the script do nothing where the page has no bridge. The event name is quoted
    // here, but the payload goes in as it is and must already be valid JSON: {"type":"drop"}
    // arrives as an object, not as a string.
    const std::string script = "window.__OVREL_IPC__&&window.__OVREL_IPC__.__dispatch(" + json_text(system_.key) + "," +
                               json_text(event) + "," + payload_json + ")";
    // No callback is given, so a failure inside the page's script is not reported back here.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

 private:
  // Returning TRUE tells WebKit the decision has been made, FALSE leaves it to the default. New
  // windows are refused whatever their address, navigations must pass allowed_navigation, and the
  // remaining kinds, such as responses, keep the default.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (allowed_navigation(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // The page (window.close()) or an automation session closes the window.
  static void on_view_close(WebKitWebView*, gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    // A close that comes after the window is gone must not announce it or destroy it a second
    // time.
    if (!window->window_) return;
    // gtk_widget_destroy raises no delete-event, so on_delete will not run on this path. The app
    // is told here, while the widgets still exist and placement can read them.
    window->system_.app.window_closing(*window);
    gtk_widget_destroy(GTK_WIDGET(window->window_));
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    window->system_.app.window_closing(*window);
    // FALSE lets GTK carry on and destroy the window, which leads to on_destroy.
    return FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    // This has to compare before view_ is cleared below, or the automation pointer would be left
    // on a dead view.
    if (window->system_.automation_view == window->view_) window->system_.automation_view = nullptr;
    window->window_ = nullptr;
    window->view_ = nullptr;
    App& app = window->system_.app;
    // Posted rather than done at once: forgetting the window may free this object, and GTK is
    // still inside the signal that called us. The loop quits once no window is left.
    app.main_loop().post([&app, window] {
      app.forget_window(*window);
      if (app.windows().empty()) app.main_loop().quit();
    });
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    // Sizes that fill the screen are skipped, so the last normal geometry survives maximising.
    if (!window->maximized_ && !window->fullscreen_) {
      // Uses the same reference point as gtk_window_move, so restore can hand the values back
      // without the window creeping by the width of its frame.
      gtk_window_get_position(window->window_, &window->normal_x_, &window->normal_y_);
      gtk_window_get_size(window->window_, &window->normal_width_, &window->normal_height_);
    }
    return FALSE;
  }

  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* window = static_cast<WebViewWindow*>(self);
    // The new state is a set of bits that covers all states at once, so both flags are refreshed
    // on each event. on_configure and placement rely on them.
    window->maximized_ = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
    window->fullscreen_ = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
    return FALSE;
  }

  GtkWindowSystem::Impl& system_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Geometry outside the maximised and fullscreen states, written by the constructor, restore and
  // on_configure.
  int normal_x_ = 0;
  int normal_y_ = 0;
  int normal_width_ = 0;
  int normal_height_ = 0;
  bool maximized_ = false;
  bool fullscreen_ = false;
};

GtkWindowSystem::Impl::Impl(App& app, ShellOptions options) : app(app), options(std::move(options)) {
  // The parameter of the same name has been moved from by now, so the member has to be named
  // through this.
  const std::string data = this->options.website_data.string();
  const std::string cache = (this->options.website_data / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  const std::string app_scheme(kAppScheme);
  const std::string ipc_scheme(kIpcScheme);
  // Both callbacks get this object without a destroy notice, so WebKit does not own it.
  webkit_web_context_register_uri_scheme(context, app_scheme.c_str(), on_app_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context, ipc_scheme.c_str(), on_ipc_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const std::string& scheme : {app_scheme, ipc_scheme}) {
    // Pages need a secure context to reach the microphone and camera. CORS is needed because the
    // page and the ipc scheme are different origins, so its calls would otherwise be blocked.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  if (this->options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

// Finds a window by its live view, or gives null. A closed window has a null view and so cannot
// match the view of a request.
std::shared_ptr<WebViewWindow> GtkWindowSystem::Impl::window_of(WebKitWebView* view) const {
  for (const auto& weak : windows) {
    auto window = weak.lock();
    if (window && window->view() == view) return window;
  }
  return nullptr;
}

std::string GtkWindowSystem::Impl::bridge_script() const {
  std::string script(kBridgeSource);
  const std::string placeholder = "__OVREL_IPC_KEY__";
  // Replaces the first occurrence only. The placeholder must be in the source: without it find
  // gives npos and replace throws std::out_of_range.
  script.replace(script.find(placeholder), placeholder.size(), key);
  return script;
}

// Finishes the request from the main loop and then drops the reference its scheme callback added.
// It must therefore be called exactly once per request; a second call would finish and release it
// again.
void GtkWindowSystem::Impl::answer_later(WebKitURISchemeRequest* request, HttpResponse response) {
  app.main_loop().post([request, response = std::move(response)]() mutable {
    finish(request, std::move(response));
    g_object_unref(request);
  });
}

void GtkWindowSystem::Impl::on_app_request(WebKitURISchemeRequest* request, gpointer raw) {
  auto* self = static_cast<Impl*>(raw);
  // WebKit's own reference may end with this callback while the answer comes later, so another is
  // held until answer_later lets go.
  g_object_ref(request);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  // Decoding an asset can take a while: keep it off the main thread.
  self->app.runtime().spawn_blocking<HttpResponse>(
      [resolver = self->options.resolver, uri = std::move(uri)] {
        if (!resolver) return ipc_refusal(404, "nothing is served here");
        return resolver(uri);
      },
      [self, request](base::Expected<HttpResponse> response) {
        // A task that fails still has to answer, or the page would wait for ever; it becomes a 500
        // with the error's text.
        self->answer_later(request, response ? std::move(*response) : ipc_refusal(500, response.error()));
      });
}

// Checks run from cheap to costly: preflight, sender, command name, and only then the body. Each
// way out hands the request to answer_later or take_call, so the reference added here is released
// once.
void GtkWindowSystem::Impl::on_ipc_request(WebKitURISchemeRequest* request, gpointer raw) {
  auto* self = static_cast<Impl*>(raw);
  g_object_ref(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  auto header = [headers](const char* name) -> std::string {
    const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? value : "";
  };
  const std::string method =
      webkit_uri_scheme_request_get_http_method(request) ? webkit_uri_scheme_request_get_http_method(request) : "";
  // A preflight comes from the browser itself and cannot carry the key, so it is answered before
  // the key is checked. It allows the application origin alone and runs no command.
  if (method == "OPTIONS") {
    HttpResponse preflight{204,
                           {{"Access-Control-Allow-Origin", std::string(kAppOrigin)},
                            {"Access-Control-Allow-Methods", "POST"},
                            {"Access-Control-Allow-Headers", "Content-Type, " + std::string(kIpcKeyHeader)},
                            {"Access-Control-Max-Age", "600"}},
                           {}};
    return self->answer_later(request, std::move(preflight));
  }

  // Only the top frame of the application origin in the IPC window holds the key.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto window = view ? self->window_of(view) : nullptr;
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  const std::string origin = header("Origin");
  // All conditions must hold, and their order matters: window and page are tested for null before
  // they are used. A missing Origin header passes, but one that is present must equal the
  // application's.
  const bool trusted = method == "POST" && window && window->label() == self->options.ipc_window && page &&
                       is_app_url(page) && (origin.empty() || origin == kAppOrigin) &&
                       same_key(header(std::string(kIpcKeyHeader).c_str()), self->key);
  if (!trusted) return self->answer_later(request, ipc_refusal(403, "IPC call refused: not from the application page"));

  auto command = ipc_command(webkit_uri_scheme_request_get_path(request));
  if (!command) return self->answer_later(request, ipc_refusal(400, "invalid command name"));

  // Carries the call across the asynchronous read of the body. The strings are copies, since the
  // locals they come from are gone by the time the read ends.
  struct Pending {
    Impl* self;
    WebKitURISchemeRequest* request;
    std::string command;
    std::string label;
    std::string content_type;
  };
  auto* pending = new Pending{self, request, std::move(*command), window->label(), header("Content-Type")};
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  // A call without a body goes on at once with an empty span; the unique_ptr frees the record when
  // this branch returns.
  if (!body) {
    std::unique_ptr<Pending> taken(pending);
    return self->take_call(request, taken->command, taken->label, taken->content_type, {});
  }
  GOutputStream* collected = g_memory_output_stream_new_resizable();
  // Gathers the whole body in memory without blocking the main loop; the callback runs once, on
  // success or failure.
  g_output_stream_splice_async(
      collected, body,
      GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer raw_pending) {
        // Takes the record back from the C callback, so it is freed on both branches below.
        std::unique_ptr<Pending> pending(static_cast<Pending*>(raw_pending));
        GOutputStream* out = G_OUTPUT_STREAM(source);
        GError* error = nullptr;
        // Only a negative count is a failure; zero is a valid empty body.
        if (g_output_stream_splice_finish(out, result, &error) < 0) {
          pending->self->answer_later(pending->request,
                                      ipc_refusal(400, std::string("cannot read the request body: ") +
                                                           (error ? error->message : "unknown error")));
          g_clear_error(&error);
        } else {
          auto* memory = G_MEMORY_OUTPUT_STREAM(out);
          const auto* data = static_cast<const std::uint8_t*>(g_memory_output_stream_get_data(memory));
          // The span borrows the stream's memory, which goes with the unref below, so take_call
          // must be done with it when it returns.
          pending->self->take_call(pending->request, pending->command, pending->label, pending->content_type,
                                   {data, g_memory_output_stream_get_data_size(memory)});
        }
        g_object_unref(out);
      },
      pending);
  // The reference to the body was ours; the running splice keeps its own.
  g_object_unref(body);
}

// Decodes the body by its content type and passes the call to the app. A body that cannot be
// decoded is answered with 400 and no command runs.
void GtkWindowSystem::Impl::take_call(WebKitURISchemeRequest* request, std::string command, std::string label,
                                      std::string content_type, std::span<const std::uint8_t> body) {
  auto payload = ipc_payload(content_type, body);
  if (!payload) return answer_later(request, ipc_refusal(400, payload.error()));
  Invocation call;
  call.command = std::move(command);
  call.webview_label = std::move(label);
  call.webview_is_window = true;
  call.payload = std::move(*payload);
  // The answer is sent when the responder is run, which may be long after this returns, so the
  // request and this object must last until then.
  call.responder = Responder([this, request](Reply reply) { answer_later(request, ipc_response(std::move(reply))); });
  app.invoke(std::move(call));
}

void GtkWindowSystem::Impl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, static_cast<Impl*>(self)->app.context().product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session gets no view here; it asks for one through this signal and receives the existing
  // automation_view.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

WebKitWebView* GtkWindowSystem::Impl::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  // The session drives the application's own window; it never opens another.
  return static_cast<Impl*>(self)->automation_view;
}

// Must run before init_toolkit, because GDK reads its variables as it starts. The GStreamer step
// comes first since it is needed with or without a graphics device, and the early return skips the
// rest.
void prepare_toolkit_environment() {
  offer_own_gstreamer_elements(own_gstreamer_plugin_folder());
  if (machine_has_graphics_device()) return;
  // Nothing draws with GL then: GTK would still set up GLX to choose its
  // visuals, and WebKit's window side EGL to check for shared GPU buffers,
  // each loading the emulation's driver at start-up. A value the user set wins.
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

// GTK removes the options it knows from the arguments, which is why both are taken by reference.
bool init_toolkit(int& argc, char**& argv) { return gtk_init_check(&argc, &argv); }

bool has_graphics_device(const std::filesystem::path& devices) {
  std::error_code error;
  if (std::filesystem::exists(devices / "nvidiactl", error)) return true;
  // A missing dri folder sets the error and leaves the iterator at its end, so the answer is no
  // rather than an exception. A name such as renderD128 counts, while card0 does not.
  for (std::filesystem::directory_iterator it(devices / "dri", error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

GtkWindowSystem::GtkWindowSystem(App& app, ShellOptions options)
    : impl_(std::make_unique<Impl>(app, std::move(options))) {}

GtkWindowSystem::~GtkWindowSystem() = default;

std::optional<Monitor> GtkWindowSystem::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  // There may be a display without a primary monitor, as on Wayland, so callers must expect no
  // answer.
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  // The geometry is in logical pixels, with the scale beside it: a screen 3840 pixels wide at
  // scale 2 gives a width of 1920 and a scale of 2.0.
  return Monitor{area.x, area.y, area.width, area.height, double(gdk_monitor_get_scale_factor(monitor))};
}

std::vector<Monitor> GtkWindowSystem::monitors() const {
  std::vector<Monitor> found;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return found;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    found.push_back({area.x, area.y, area.width, area.height, double(gdk_monitor_get_scale_factor(monitor))});
  }
  return found;
}

base::Expected<std::shared_ptr<Window>> GtkWindowSystem::create_window(const WindowOptions& options) {
  // The constructor has already begun the load, but its requests are dispatched by the main loop,
  // so the window is in the list by the time window_of looks for it.
  auto window = std::make_shared<WebViewWindow>(*impl_, options);
  impl_->windows.push_back(window);
  impl_->app.add_event_sink(window);
  return std::shared_ptr<Window>(window);
}

WebKitWebView* web_view(const Window& window) {
  // A window of another class fails the cast and a closed one has no view left; both give null.
  const auto* made = dynamic_cast<const WebViewWindow*>(&window);
  return made ? made->view() : nullptr;
}

void quit_on_signals(App& app) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    // GLib runs the handler from the main loop and not inside the signal itself, so it may lock,
    // allocate and call into the app. The app is held by address and must outlive the loop.
    g_unix_signal_add(
        signal,
        [](gpointer raw) -> gboolean {
          auto* app = static_cast<App*>(raw);
          // The windows are announced before the loop is told to quit, while their widgets still
          // exist and their placement can be read.
          for (const auto& window : app->windows()) app->window_closing(*window);
          app->main_loop().quit();
          return G_SOURCE_REMOVE;
        },
        &app);
  }
}

}  // namespace shell::gtk
