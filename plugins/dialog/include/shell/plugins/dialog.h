#pragma once
// "dialog": the desktop's file choosers and message dialogs, modal to the
// active window.
//   open {options: {title?, filters?: [{name, extensions}], multiple?,
//         directory?, defaultPath?}} → a path, a list of paths (multiple), or
//         null when nothing was chosen
//   save {options: {title?, filters?, defaultPath?}} → a path or null
//   message {message, title?, kind?: "info" | "warning" | "error",
//            buttons?: "Ok" | "OkCancel" | "YesNo" | "YesNoCancel"
//                      | {ok, cancel?} | {yes, no, cancel?}}
//         → the label of the button chosen ("Ok", "Cancel", "Yes", "No" or the
//           custom label); closing the dialog chooses cancel (else no, else ok)
// Filter extensions match in any letter case.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/plugins/commands.h"

namespace shell::plugins {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileRequest {
  bool save = false;
  std::string title;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
  std::string default_path;
};

struct MessageButton {
  std::string label;  // shown, and given back when chosen
};

struct MessageRequest {
  std::string title;
  std::string message;
  std::string kind = "info";
  std::vector<MessageButton> buttons;  // in the order shown
  std::size_t dismiss = 0;             // the button that closing the dialog chooses
};

// Shows dialogs; calls `done` once, on any thread, with the reply value.
class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  using Done = std::function<void(base::Expected<nlohmann::json>)>;
  virtual void choose_file(App& app, FileRequest request, Done done) = 0;
  virtual void show_message(App& app, MessageRequest request, Done done) = 0;
};

// GTK's dialogs (file choosers through the desktop portal when there is one).
// In a build with the test seams and OVREL_TEST_DIALOG_ANSWERS naming a file
// that holds a JSON list, each dialog instead takes the first answer off that
// list (and records its request in OVREL_TEST_DIALOG_LOG when set).
std::unique_ptr<DialogBackend> desktop_dialogs();

class DialogPlugin final : public TablePlugin {
 public:
  explicit DialogPlugin(std::unique_ptr<DialogBackend> backend = desktop_dialogs());
  std::string_view name() const override { return "dialog"; }

 private:
  std::shared_ptr<DialogBackend> backend_;
};

// Reading the requests from a call (exposed for tests).
base::Expected<FileRequest> file_request(const Invocation& call, bool save);
base::Expected<MessageRequest> message_request(const Invocation& call);

}  // namespace shell::plugins
