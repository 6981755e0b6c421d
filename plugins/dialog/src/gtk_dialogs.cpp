/*
 * Shows file choosers and message dialogs with GTK without blocking the caller. GtkDialogs posts
 * each request to the app's main loop, where choose_file_now or show_message_now builds the
 * dialog, ties a heap-allocated pending record to its response signal and returns. The response
 * handler takes that record back, turns the response into JSON and calls done. Without a display,
 * done gets an error and no dialog is built.
 */
#include <gtk/gtk.h>

#include <cctype>
#include <filesystem>

#include "dialog_backends.h"

namespace shell::plugins {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The window the dialog belongs to: the active one, else the first shown.
GtkWindow* parent_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* chosen = nullptr;
  for (GList* item = windows; item; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    // The list also holds popups and hidden windows, which cannot serve as a visible parent.
    if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL || !gtk_widget_get_visible(GTK_WIDGET(window))) {
      continue;
    }
    if (gtk_window_is_active(window)) {
      chosen = window;
      break;
    }
    if (!chosen) chosen = window;
  }
  // The list is the caller's to free, but the windows in it are not.
  g_list_free(windows);
  return chosen;
}

// "epub" → "*.[eE][pP][uU][bB]", so a filter takes the extension in any case.
std::string any_case_pattern(const std::string& extension) {
  // "*" stands without a dot, so it also matches names that have no extension.
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(u));
      pattern += static_cast<char>(std::toupper(u));
      pattern += ']';
    } else {
      // Characters without case stay as they are: "mp3" gives "*.[mM][pP]3".
      pattern += c;
    }
  }
  return pattern;
}

// Underscores in a button label are shown, not taken as mnemonics.
std::string shown_label(const std::string& label) {
  std::string out;
  for (char c : label) {
    out += c;
    // GTK reads "__" as one literal underscore, so "a_b" is passed as "a__b".
    if (c == '_') out += '_';
  }
  return out;
}

// Carries the callback from choose_file_now to on_file_response as the signal's user data; the
// handler owns and frees it.
struct PendingFile {
  DialogBackend::Done done;
  bool multiple;
};

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingFile> pending(static_cast<PendingFile*>(data));
  // Stays null for each response other than accept, which is how a cancelled dialog is reported.
  json chosen = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    if (pending->multiple) {
      chosen = json::array();
      GSList* names = gtk_file_chooser_get_filenames(chooser);
      for (GSList* item = names; item; item = item->next) {
        // The JSON array copies the name, so GTK's string can be freed right after.
        chosen.push_back(static_cast<const char*>(item->data));
        g_free(item->data);
      }
      g_slist_free(names);
    } else if (char* name = gtk_file_chooser_get_filename(chooser)) {
      chosen = name;
      g_free(name);
    }
  }
  // The record is freed when this function returns, so the handler must not be reached again with
  // the same pointer.
  g_signal_handlers_disconnect_by_data(dialog, data);
  // Drops the reference that gtk_file_chooser_native_new gave to choose_file_now.
  g_object_unref(dialog);
  pending->done(std::move(chosen));
}

// Keeps the request beside the callback, because the response is only a number and the label has
// to be looked up.
struct PendingMessage {
  DialogBackend::Done done;
  MessageRequest request;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingMessage> pending(static_cast<PendingMessage*>(data));
  const auto& buttons = pending->request.buttons;
  // Button responses are indexes, while GTK's own, such as the one for closing the window, are
  // negative. With Yes, No and Cancel, response 1 gives "No" and a close gives the dismiss button,
  // "Cancel".
  const std::size_t index = response >= 0 && static_cast<std::size_t>(response) < buttons.size()
                                ? static_cast<std::size_t>(response)
                                : pending->request.dismiss;
  g_signal_handlers_disconnect_by_data(dialog, data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  pending->done(json(buttons[index].label));
}

void choose_file_now(FileRequest request, DialogBackend::Done done) {
  if (!gdk_display_get_default()) return done(base::unexpected(std::string("cannot show a dialog: no display")));
  // save wins over directory when both are set.
  const GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                          : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = !request.title.empty() ? request.title : request.save ? "Save File" : "Open File";
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(title.c_str(), parent_window(), action, request.save ? "_Save" : "_Open", "_Cancel");
  auto* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple && !request.save);
  if (request.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& filter : request.filters) {
    GtkFileFilter* added = gtk_file_filter_new();
    gtk_file_filter_set_name(added, filter.name.c_str());
    for (const auto& extension : filter.extensions)
      gtk_file_filter_add_pattern(added, any_case_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, added);  // takes the filter
  }
  if (!request.default_path.empty()) {
    const fs::path path(request.default_path);
    std::error_code error;
    // is_directory with an error code gives false for a missing path instead of throwing, so such
    // a path goes to the branch below.
    if (!request.save && fs::is_directory(path, error)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
      // Saving to "/tmp/a.txt" opens /tmp with the name "a.txt" filled in; a bare "a.txt" sets the
      // name and leaves the folder to GTK.
      if (path.has_parent_path() && path.is_absolute()) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      }
      if (request.save) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    }
  }
  // Repeats the condition given to set_select_multiple, so a multiple choice is a list even when
  // it holds one file.
  auto* pending = new PendingFile{std::move(done), request.multiple && !request.save};
  g_signal_connect(native, "response", G_CALLBACK(on_file_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void show_message_now(MessageRequest request, DialogBackend::Done done) {
  if (!gdk_display_get_default()) return done(base::unexpected(std::string("cannot show a dialog: no display")));
  const GtkMessageType type = request.kind == "error"     ? GTK_MESSAGE_ERROR
                              : request.kind == "warning" ? GTK_MESSAGE_WARNING
                                                          : GTK_MESSAGE_INFO;
  const bool titled = !request.title.empty();
  // The text goes through "%s" so that a percent sign in it is not read as a format. With a title,
  // the title is the main text and the message the secondary one.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent_window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                             GTK_BUTTONS_NONE, "%s", titled ? request.title.c_str() : request.message.c_str());
  if (titled) {
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.message.c_str());
  }
  // The affirmative button ends up last (rightmost), as the desktop has it.
  for (std::size_t i = request.buttons.size(); i-- > 0;) {
    // The response id is the button's index in the request, whatever the order of adding: Ok and
    // Cancel are added as Cancel (1), then Ok (0).
    gtk_dialog_add_button(GTK_DIALOG(dialog), shown_label(request.buttons[i].label).c_str(), static_cast<gint>(i));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
  // The request is moved last, since the lines above still read from it.
  auto* pending = new PendingMessage{std::move(done), std::move(request)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  gtk_widget_show(dialog);
}

// Calls may come from other threads, while GTK must be used from its main one, so both methods
// only post. The lambdas are mutable so that they can move the request and callback out.
class GtkDialogs final : public DialogBackend {
 public:
  void choose_file(App& app, FileRequest request, Done done) override {
    app.main_loop().post([request = std::move(request), done = std::move(done)]() mutable {
      choose_file_now(std::move(request), std::move(done));
    });
  }
  void show_message(App& app, MessageRequest request, Done done) override {
    app.main_loop().post([request = std::move(request), done = std::move(done)]() mutable {
      show_message_now(std::move(request), std::move(done));
    });
  }
};

}  // namespace

std::unique_ptr<DialogBackend> gtk_dialogs() { return std::make_unique<GtkDialogs>(); }

}  // namespace shell::plugins
