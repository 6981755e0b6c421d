// The IPC bridge in a real WebKitGTK web view (run under Xvfb): calls and
// replies, events, and the refusal of calls that do not come from the top
// frame of the application origin.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>

#include "shell/app.h"
#include "shell/gtk/main_loop.h"
#include "shell/gtk/window_system.h"

namespace {

using json = nlohmann::json;

constexpr std::string_view kPage =
    "<!doctype html><html><head><title>bridge test</title></head><body>page</body></html>";

// Ignores the requested path and always answers with the same page, so index.html and the
// frame.html used by the iframe test both load.
shell::HttpResponse serve(std::string_view) {
  return {200, {{"Content-Type", "text/html"}}, {kPage.begin(), kPage.end()}};
}

// Commands of the test: each replies in one of the ways a real command can.
bool test_commands(shell::Invocation& call, shell::App& app) {
  if (call.command == "echo") {
    // Throws if the call carries raw bytes, so pages must send echo JSON arguments or none.
    json args = std::get<json>(call.payload);
    for (auto& [key, value] : args.items()) {
      // nlohmann writes a binary value as an object with its bytes and subtype. Turning it into a
      // number list makes Uint8Array([1, 2]) come back as [1,2].
      if (value.is_binary()) value = json(std::vector<std::uint8_t>(value.get_binary()));
    }
    call.responder.reply(shell::Reply::json(args));
  } else if (call.command == "bytes") {
    call.responder.reply(shell::Reply::raw({0, 1, 2, 255}));
  } else if (call.command == "raw_size") {
    // The pointer is null when the payload is JSON, which gives the failure reply.
    const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.payload);
    call.responder.reply(bytes ? shell::Reply::json(json(bytes->size())) : shell::Reply::failure("not raw"));
  } else if (call.command == "emit_many") {
    // From a runtime thread, as a command task would.
    app.runtime().spawn([&app, responder = call.responder] {
      // Runs after the handler has returned true, so the responder is copied into the task while
      // the app is only referenced and must outlive it. The reply goes out after the last event,
      // and "unheard" is sent with no listener in the page to show that this does no harm.
      for (int i = 0; i < 50; ++i) app.emit("tick", json(i));
      app.emit("unheard", json(nullptr));
      responder.reply(shell::Reply::null());
    });
  } else {
    // Leaves the command unclaimed, which the page sees as "Command nope not found".
    return false;
  }
  return true;
}

class BridgeTest : public ::testing::Test {
 protected:
  // Builds one app, window and web view for the whole suite. The tests share a single page, so
  // whatever one of them leaves in it is still there for the next.
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (run under xvfb-run)";
    // The process id keeps runs at the same time from sharing a folder.
    root_ =
        new std::filesystem::path(std::filesystem::temp_directory_path() / ("bridge-test-" + std::to_string(getpid())));
    for (const char* name : {"config", "data", "cache"}) std::filesystem::create_directories(*root_ / name);
    // Set before the app is built, because GLib remembers the user directories from their first
    // use. Set later, the test could write to the user's real folders.
    setenv("XDG_CONFIG_HOME", (*root_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (*root_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (*root_ / "cache").c_str(), 1);

    loop_ = new shell::gtk::GtkMainLoop();
    shell::AppBuilder builder;
    builder.invoke_handler(test_commands);
    shell::AppContext context{"com.quendral.bridge-test", "Ovrel", "0", {}};
    auto built = builder.build(std::move(context), *loop_);
    ASSERT_TRUE(built);
    // The app is released from its owner and, like the loop, is never deleted, so web view
    // callbacks and runtime tasks can refer to it until the process ends.
    app_ = std::move(*built).release();
    shell::gtk::ShellOptions options;
    options.resolver = serve;
    options.website_data = app_->paths().local_data / "EBWebView";
    // Must come before create_window, which needs a window system to make the window and its web
    // view.
    app_->set_window_system(std::make_shared<shell::gtk::GtkWindowSystem>(*app_, options));
    auto window = app_->create_window({"main", "app://localhost/index.html", "bridge test", 800, 600, true});
    ASSERT_TRUE(window);
    view_ = shell::gtk::web_view(**window);
    ASSERT_NE(view_, nullptr);
    // Just after creation the view may not have begun to load, so "not loading" alone could end
    // the wait too soon; the address must be set too. TRUE makes each turn sleep until there is an
    // event.
    while (webkit_web_view_is_loading(view_) || !webkit_web_view_get_uri(view_))
      g_main_context_iteration(nullptr, TRUE);
  }

  static void TearDownTestSuite() {
    std::error_code ignored;
    // The folder pointer is still null if setup stopped at the display check. Removal errors are
    // ignored, since they say nothing about the bridge.
    if (root_) std::filesystem::remove_all(*root_, ignored);
  }

  // Runs the body of an async function in the page and gives back what it
  // returns, as JSON text.
  static std::string page(const std::string& body) {
    struct Outcome {
      bool done = false;
      std::string value;
    } outcome;
    // The inner async function lets a body use both await and return. For example "return [1, 2];"
    // gives the text "[1,2]".
    const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
    webkit_web_view_call_async_javascript_function(
        view_, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer raw) {
          auto* outcome = static_cast<Outcome*>(raw);
          GError* error = nullptr;
          // The finish call passes ownership of the value, or of the error, to this callback, so
          // each branch frees what it received. The text is copied before it is freed.
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) {
            char* text = jsc_value_to_string(value);
            outcome->value = text;
            g_free(text);
            g_object_unref(value);
          } else {
            outcome->value = std::string("script failed: ") + (error ? error->message : "?");
            g_clear_error(&error);
          }
          outcome->done = true;
        },
        &outcome);
    const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    // The callback runs inside these iterations on the same thread, so the outcome needs no lock.
    // The iteration does not block, otherwise an idle loop could sleep past the ten-second
    // deadline; the one-millisecond pause avoids spinning.
    while (!outcome.done && g_get_monotonic_time() < deadline) {
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return outcome.done ? outcome.value : "timed out";
  }

  static json page_json(const std::string& body) {
    const std::string text = page(body);
    // Parsing without exceptions lets "timed out" and "script failed: ..." through as invalid
    // JSON, and the expectation then prints that text as the reason.
    json value = json::parse(text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << text;
    return value;
  }

  static inline std::filesystem::path* root_ = nullptr;
  static inline shell::gtk::GtkMainLoop* loop_ = nullptr;
  static inline shell::App* app_ = nullptr;
  static inline WebKitWebView* view_ = nullptr;
};

TEST_F(BridgeTest, JsonArgumentsAndRepliesRoundTrip) {
  EXPECT_EQ(page_json("return __OVREL_IPC__.invoke('echo', {a: 1, s: 'é', bytes: new Uint8Array([1, 2]), n: null});"),
            (json{{"a", 1}, {"s", "é"}, {"bytes", {1, 2}}, {"n", nullptr}}));
  // Leaving out the arguments must give an empty object, not null.
  EXPECT_EQ(page_json("return __OVREL_IPC__.invoke('echo');"), json::object());
  // Byte lists anywhere in the arguments, empty ones and buffers; a text shaped like the
  // bridge's own placeholder stays text.
  EXPECT_EQ(page_json("return __OVREL_IPC__.invoke('echo', {list: [new Uint8Array([0, 255]), new Uint8Array(0)],"
                      " buffer: new Uint8Array([7]).buffer, s: '\\u0000bytes:x:0', t: '\\u0000'});"),
            (json{{"list", {{0, 255}, json::array()}}, {"buffer", {7}}, {"s", std::string("\0bytes:x:0", 10)}, {"t", std::string(1, '\0')}}));
}

TEST_F(BridgeTest, BinaryReplyIsAnArrayBufferAndRawBodiesArriveAsBytes) {
  // The page turns the buffer into numbers, because JSON.stringify would write an ArrayBuffer as
  // an empty object. The instanceof check shows that the reply was not a number list from the
  // start.
  EXPECT_EQ(page_json("const r = await __OVREL_IPC__.invoke('bytes');"
                      "return [r instanceof ArrayBuffer, [...new Uint8Array(r)]];"),
            (json{true, {0, 1, 2, 255}}));
  // A Uint8Array passed as the whole argument arrives as a raw payload of 3 bytes, unlike one
  // inside an object, which stays part of the JSON arguments.
  EXPECT_EQ(page_json("return __OVREL_IPC__.invoke('raw_size', new Uint8Array([9, 8, 7]));"), json(3));
}

TEST_F(BridgeTest, FailuresRejectWithThePlainMessage) {
  // The typeof check fixes that the promise rejects with a plain string and not an Error object.
  EXPECT_EQ(page_json("try { await __OVREL_IPC__.invoke('nope'); return 'resolved'; }"
                      "catch (reason) { return [typeof reason, reason]; }"),
            (json{"string", "Command nope not found"}));
  // This app has no capability check installed, so the answer comes from the plugin lookup.
  EXPECT_EQ(page_json("try { await __OVREL_IPC__.invoke('plugin:fs|read_file'); } catch (reason) { return reason; }"),
            json("plugin fs not found"));
}

TEST_F(BridgeTest, EventsArriveInOrderUntilUnlistened) {
  // The page polls for at most 200 turns of 10 ms, since the reply and the last events may arrive
  // at different times. After unlisten a second burst of 50 is sent; a listener still active would
  // raise the count towards 100. The final 100 ms give late events a chance to show up.
  const json seen = page_json(R"(
    const got = [];
    const unlisten = await __OVREL_IPC__.listen('tick', (e) => got.push([e.event, e.payload]));
    await __OVREL_IPC__.invoke('emit_many');
    for (let i = 0; i < 200 && got.length < 50; ++i) await new Promise((r) => setTimeout(r, 10));
    unlisten();
    const before = got.length;
    await __OVREL_IPC__.invoke('emit_many');
    await new Promise((r) => setTimeout(r, 100));
    return {before, after: got.length, ordered: got.every(([name, n], i) => name === 'tick' && n === i)};
  )");
  EXPECT_EQ(seen, (json{{"before", 50}, {"after", 50}, {"ordered", true}}));
}

TEST_F(BridgeTest, SubFramesAndKeylessRequestsAreRefused) {
  // The helper turns both outcomes of fetch into arrays, so a blocked request shows up as
  // ["failed", ...] instead of ending the script. The frame has the same origin as the page, which
  // lets the script use its window and shows that the origin alone is not enough for a call.
  const json seen = page_json(R"(
    const call = (w, key) => w.fetch('ipc://localhost/echo', {method: 'POST', body: '{}',
      headers: key ? {'Content-Type': 'application/json', 'Ovrel-Ipc-Key': key} : {'Content-Type': 'application/json'}})
      .then(async (r) => [r.status, await r.text()], (e) => ['failed', String(e)]);
    const frame = document.createElement('iframe');
    frame.src = 'app://localhost/frame.html';
    await new Promise((r) => { frame.onload = r; document.body.append(frame); });
    return {
      frameBridge: typeof frame.contentWindow.__OVREL_IPC__,
      frameCall: await call(frame.contentWindow),
      frameGuess: await call(frame.contentWindow, '0'.repeat(64)),
      topWithoutKey: await call(window),
    };
  )");
  const json refused = {403, "IPC call refused: not from the application page"};
  EXPECT_EQ(seen["frameBridge"], "undefined");
  EXPECT_EQ(seen["frameCall"], refused);
  EXPECT_EQ(seen["frameGuess"], refused);
  EXPECT_EQ(seen["topWithoutKey"], refused);
}

TEST_F(BridgeTest, TheOriginIsASecureContextWithStorage) {
  // crypto.subtle and randomUUID exist only in secure contexts, so the script itself would fail on
  // an origin that is not one. The SHA-256 digest of "abc" begins with 0xba, and a UUID is 32 hex
  // digits plus 4 hyphens, 36 characters.
  const json seen = page_json(R"(
    const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc'));
    const db = await new Promise((resolve, reject) => {
      const open = indexedDB.open('probe', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('s');
      open.onsuccess = () => resolve(open.result.name);
      open.onerror = () => reject(String(open.error));
    });
    localStorage.setItem('k', 'v');
    return {secure: isSecureContext, origin: location.origin, uuid: crypto.randomUUID().length,
            digest: new Uint8Array(digest)[0], db, stored: localStorage.getItem('k')};
  )");
  EXPECT_EQ(seen, (json{{"secure", true},
                        {"origin", "app://localhost"},
                        {"uuid", 36},
                        {"digest", 0xba},
                        {"db", "probe"},
                        {"stored", "v"}}));
}

TEST_F(BridgeTest, OffOriginNavigationAndNewWindowsAreBlocked) {
  // window.open gives null when no window is made. The 300 ms leave time for a navigation to take
  // effect before the origin is read; had it gone through, this page and its script would be gone.
  const json seen = page_json(R"(
    // A URL that would load: the ipc scheme answers every request.
    const opened = window.open('ipc://localhost/echo');
    location.href = 'ipc://localhost/echo';
    await new Promise((r) => setTimeout(r, 300));
    return {opened: opened === null, origin: location.origin};
  )");
  EXPECT_EQ(seen, (json{{"opened", true}, {"origin", "app://localhost"}}));
}

}  // namespace
