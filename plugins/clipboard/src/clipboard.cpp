/*
 * Checks the text as the call arrives, then hands the GTK work to the main loop, so the reply
 * comes from there.
 */
#include "shell/plugins/clipboard.h"

#include <gtk/gtk.h>

#include "shell/args.h"

namespace shell::plugins {

ClipboardPlugin::ClipboardPlugin() {
  on("write_text", [](Invocation& call, App& app) {
    auto text = args::text(call, "text");
    if (!text) return fail(call.responder, std::move(text).error());
    // The task owns the text and its own responder, as `call` is only a reference that may not
    // outlive this handler.
    app.main_loop().post([text = std::move(*text), responder = call.responder] {
      GdkDisplay* display = gdk_display_get_default();
      if (!display) return fail(responder, "cannot write to the clipboard: no display");
      GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
      gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
      responder.reply(Reply::null());
    });
  });
}

}  // namespace shell::plugins
