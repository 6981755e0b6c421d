// End-to-end test seam, built only with OVREL_TEST_SEAMS: dialogs answered
// from a queue in a file instead of by a person.
#include <fstream>
#include <iterator>
#include <mutex>

#include "dialog_backends.h"

namespace shell::plugins {
namespace {

using json = nlohmann::json;

// Calls done before the method returns, on the caller's thread, unlike the GTK backend, which
// posts to the main loop. The queue is kept only in the file and read again for each dialog.
class ScriptedDialogs final : public DialogBackend {
 public:
  ScriptedDialogs(std::string answers_file, std::string log_file)
      : answers_file_(std::move(answers_file)), log_file_(std::move(log_file)) {}

  void choose_file(App&, FileRequest request, Done done) override {
    json filters = json::array();
    for (const auto& filter : request.filters)
      filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
    done(answer({{"dialog", request.save ? "save" : "open"},
                 {"title", request.title},
                 {"filters", filters},
                 {"multiple", request.multiple},
                 {"directory", request.directory},
                 {"defaultPath", request.default_path}}));
  }

  void show_message(App&, MessageRequest request, Done done) override {
    json buttons = json::array();
    for (const auto& button : request.buttons) buttons.push_back(button.label);
    done(answer({{"dialog", "message"},
                 {"title", request.title},
                 {"message", request.message},
                 {"kind", request.kind},
                 {"buttons", buttons}}));
  }

 private:
  // Takes the first answer off the queue file, and logs the request.
  base::Expected<json> answer(const json& request) {
    // Held over the log, the read and the rewrite, so that two dialogs at once cannot take the
    // same answer.
    std::lock_guard lock(mutex_);
    // Logged before the queue is read, so a request that finds no answer is recorded too.
    if (!log_file_.empty()) std::ofstream(log_file_, std::ios::app) << request.dump() << '\n';
    std::ifstream in(answers_file_);
    // Parsing without exceptions gives a discarded value for a missing or malformed file; that is
    // no array, so it ends in the same error as an empty queue.
    json queue = json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    if (!queue.is_array() || queue.empty())
      return base::unexpected("no scripted dialog answer left in " + answers_file_);
    json first = queue.front();
    queue.erase(queue.begin());
    // With ["/tmp/a", null] in the file, this writes [null] back and "/tmp/a" is returned; the
    // next dialog gets null, as if cancelled.
    std::ofstream(answers_file_, std::ios::trunc) << queue.dump();
    return first;
  }

  std::mutex mutex_;
  std::string answers_file_;
  std::string log_file_;
};

}  // namespace

std::unique_ptr<DialogBackend> scripted_dialogs(std::string answers_file, std::string log_file) {
  return std::make_unique<ScriptedDialogs>(std::move(answers_file), std::move(log_file));
}

}  // namespace shell::plugins
