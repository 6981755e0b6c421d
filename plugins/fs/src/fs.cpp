/*
 * Carries out the page's file commands on resolved paths that the scope, or an earlier choice in a
 * save dialog, admits. Handlers read the arguments first; on_path then checks the path and runs
 * the operation within one reply_blocking job. rename has two paths and does its own checks in
 * such a job. init has to succeed before a command runs, because scope_ is null until then.
 */
#include "shell/plugins/fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "shell/args.h"
#include "shell/plugins/files.h"
#include "shell/plugins/folders.h"

namespace shell::plugins {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using capability::FsScope;

std::string failure(std::string_view what, const fs::path& path, const std::error_code& error) {
  return std::string(what) + " " + path.string() + ": " + error.message();
}

// For errno values; the number is taken by value, so building the text cannot change the error
// reported.
std::string failure(std::string_view what, const fs::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

// The path under `path_key`, joined to the folder named by options[base_field].
base::Expected<fs::path> path_argument(const Invocation& call, const App& app, std::string_view path_key,
                                       std::string_view base_field) {
  auto path = args::path(call, path_key);
  if (!path) return base::unexpected(std::move(path).error());
  auto options = optional_object(call, "options");
  if (!options) return base::unexpected(std::move(options).error());
  auto base = text_field(call, "options", *options, base_field);
  if (!base) return base::unexpected(std::move(base).error());
  // There are two layers here: the outer one holds an error, the inner one is empty when no base
  // folder was named.
  if (!*base) return fs::path(*path);
  auto folder = app_folder(app.paths(), **base);
  if (!folder) return base::unexpected(args::invalid(call, "options", "unknown base directory \"" + **base + "\""));
  // An absolute path replaces the folder in this join, and ".." is kept, so the join sets no
  // limit. The scope check on the result is what decides.
  return *folder / *path;
}

base::Expected<bool> recursive_option(const Invocation& call) {
  auto options = optional_object(call, "options");
  if (!options) return base::unexpected(std::move(options).error());
  auto recursive = bool_field(call, "options", *options, "recursive");
  if (!recursive) return base::unexpected(std::move(recursive).error());
  return recursive->value_or(false);
}

using Operation = std::function<base::Expected<Reply>(const fs::path& resolved)>;

// A file outside the scope that the user chose in a save dialog, by where it really leads.
bool chosen_by_user(FsPlugin::ChosenFiles& chosen, const fs::path& resolved) {
  // If the lock gives nothing, the file counts as not chosen, so a failure here denies access.
  auto files = chosen.lock();
  return files && (*files)->contains(resolved);
}

// Shared pointers that the job copies, so the scope and the chosen files outlive the handler call.
struct Access {
  std::shared_ptr<const FsScope> scope;
  std::shared_ptr<FsPlugin::ChosenFiles> chosen;
};

// Resolves and checks the call's path, then runs `operation` on the blocking pool.
// Operations on the file itself (not removal or a whole tree) may also use a file the user chose.
void on_path(Access access, Invocation& call, App& app, Operation operation, bool follow_last = true,
             bool whole_tree = false) {
  auto path = path_argument(call, app, "path", "baseDir");
  if (!path) return fail(call.responder, std::move(path).error());
  // The job holds the path and operation by value, because it runs on the pool and cannot rely on
  // the handler's locals.
  reply_blocking(app, call,
                 [access = std::move(access), path = std::move(*path), operation = std::move(operation), follow_last,
                  whole_tree]() -> base::Expected<Reply> {
                   // With whole_tree set, follow_last has no effect.
                   auto resolved = whole_tree ? access.scope->check_tree(path) : access.scope->check(path, follow_last);
                   // The user's choice is consulted only after the scope refuses, and not for
                   // calls that act on a link itself or on a tree. remove passes follow_last as
                   // false, so a chosen file cannot be removed this way. If this fails too, the
                   // scope's own error is returned.
                   if (!resolved && follow_last && !whole_tree) {
                     auto real = capability::resolve_path(path);
                     if (real && chosen_by_user(*access.chosen, *real)) return operation(*real);
                   }
                   if (!resolved) return base::unexpected(std::move(resolved).error());
                   return operation(*resolved);
                 });
}

base::Expected<Reply> done(base::Expected<void> result) {
  if (!result) return base::unexpected(std::move(result).error());
  return Reply::null();
}

base::Expected<Reply> read_bytes(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return base::unexpected(std::move(bytes).error());
  return Reply::raw(std::move(*bytes));
}

base::Expected<Reply> make_folder(const fs::path& path, bool recursive) {
  std::error_code error;
  if (recursive) {
    fs::create_directories(path, error);
  } else if (!fs::create_directory(path, error) && !error) {
    // create_directory returns false without an error when the folder is already there, so the
    // error is made here. The recursive form accepts an existing folder.
    error = std::make_error_code(std::errc::file_exists);
  }
  if (error) return base::unexpected(failure("cannot create folder", path, error));
  return Reply::null();
}

base::Expected<Reply> list_folder(const fs::path& path) {
  std::error_code error;
  json entries = json::array();
  // The overloads with an error code do not throw; a failed open or step sets error, which ends
  // the loop and is reported after it.
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
    // The entry itself, never what a link points to.
    const fs::file_status status = it->symlink_status(error);
    // One entry that cannot be examined fails the whole listing instead of giving a partial one.
    if (error) break;
    // A link to a folder has isSymlink true and both isDirectory and isFile false.
    entries.push_back({{"name", base::path_text(it->path().filename())},
                       {"isDirectory", fs::is_directory(status)},
                       {"isFile", fs::is_regular_file(status)},
                       {"isSymlink", fs::is_symlink(status)}});
  }
  if (error) return base::unexpected(failure("cannot read folder", path, error));
  return Reply::json(entries);
}

base::Expected<Reply> remove_path(const fs::path& path, bool recursive) {
  struct stat info;
  // lstat looks at the link itself, so a link to a folder goes to unlink below and the folder
  // stays. A missing path is an error, not a success.
  if (::lstat(path.c_str(), &info) != 0) return base::unexpected(failure("cannot remove", path, errno));
  if (S_ISDIR(info.st_mode)) {
    std::error_code error;
    if (recursive) {
      fs::remove_all(path, error);
    } else {
      // Fails on a folder that is not empty, which is what keeps a plain remove from deleting
      // contents.
      fs::remove(path, error);
    }
    if (error) return base::unexpected(failure("cannot remove", path, error));
  } else if (::unlink(path.c_str()) != 0) {
    return base::unexpected(failure("cannot remove", path, errno));
  }
  return Reply::null();
}

}  // namespace

FsPlugin::FsPlugin(std::shared_ptr<const capability::AllowList> allow_list) : allow_list_(std::move(allow_list)) {
  // The handlers capture this and read scope_ when called, not now, as init sets it only after
  // construction.
  on("read_file", [this](Invocation& call, App& app) { on_path({scope_, chosen_}, call, app, read_bytes); });
  on("read_text_file", [this](Invocation& call, App& app) { on_path({scope_, chosen_}, call, app, read_bytes); });
  on("write_file", [this](Invocation& call, App& app) {
    auto data = args::bytes(call, "data");
    // Bad data is answered here, before a job is queued or a file touched.
    if (!data) return fail(call.responder, std::move(data).error());
    on_path({scope_, chosen_}, call, app,
            [data = std::move(*data)](const fs::path& path) { return done(write_file(path, data)); });
  });
  on("write_text_file", [this](Invocation& call, App& app) {
    auto data = args::text(call, "data");
    if (!data) return fail(call.responder, std::move(data).error());
    on_path({scope_, chosen_}, call, app, [data = std::move(*data)](const fs::path& path) {
      // The span views the string owned by the operation, so the bytes are not copied again and
      // live as long as the write.
      return done(write_file(path, std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size())));
    });
  });
  on("mkdir", [this](Invocation& call, App& app) {
    auto recursive = recursive_option(call);
    if (!recursive) return fail(call.responder, std::move(recursive).error());
    on_path({scope_, chosen_}, call, app,
            [recursive = *recursive](const fs::path& path) { return make_folder(path, recursive); });
  });
  on("exists", [this](Invocation& call, App& app) {
    on_path({scope_, chosen_}, call, app, [](const fs::path& path) -> base::Expected<Reply> {
      struct stat info;
      if (::lstat(path.c_str(), &info) == 0) return Reply::json(json(true));
      // Both mean that nothing is there: "a.txt/b" gives ENOTDIR when a.txt is a file. Other
      // errors, such as a folder that may not be searched, are reported rather than answered with
      // false.
      if (errno == ENOENT || errno == ENOTDIR) return Reply::json(json(false));
      return base::unexpected(failure("cannot check", path, errno));
    });
  });
  on("read_dir", [this](Invocation& call, App& app) { on_path({scope_, chosen_}, call, app, list_folder); });
  on("remove", [this](Invocation& call, App& app) {
    auto recursive = recursive_option(call);
    if (!recursive) return fail(call.responder, std::move(recursive).error());
    // follow_last is false, so a link is removed and not its target. A recursive removal needs the
    // check of the whole tree, since it deletes everything below the path.
    on_path(
        {scope_, chosen_}, call, app,
        [recursive = *recursive](const fs::path& path) { return remove_path(path, recursive); }, false, *recursive);
  });
  on("rename", [this](Invocation& call, App& app) {
    auto from = path_argument(call, app, "oldPath", "oldPathBaseDir");
    if (!from) return fail(call.responder, std::move(from).error());
    auto to = path_argument(call, app, "newPath", "newPathBaseDir");
    if (!to) return fail(call.responder, std::move(to).error());
    // Only the scope is captured: files chosen by the user are not consulted, so one outside the
    // scope cannot be renamed.
    reply_blocking(app, call,
                   [scope = scope_, from = std::move(*from), to = std::move(*to)]() -> base::Expected<Reply> {
                     // Moving a folder moves everything below it.
                     auto source = scope->check_tree(from);
                     if (!source) return base::unexpected(std::move(source).error());
                     // The last part is not followed, because a rename replaces a link at the
                     // target and not what it points to.
                     auto target = scope->check(to, false);
                     if (!target) return base::unexpected(std::move(target).error());
                     std::error_code error;
                     // Replaces an existing file at the target. A target on another file system is
                     // an error, as rename does not copy.
                     fs::rename(*source, *target, error);
                     if (error)
                       return base::unexpected("cannot rename " + source->string() + " to " + target->string() + ": " +
                                               error.message());
                     return Reply::null();
                   });
  });
}

// Stores the resolved form because chosen_by_user compares resolved paths. A path that cannot be
// resolved is left out without notice, and the page is then refused as before.
void FsPlugin::allow_file(const fs::path& path) {
  auto resolved = capability::resolve_path(path);
  if (!resolved) return;
  if (auto files = chosen_->lock()) (*files)->insert(std::move(*resolved));
}

base::Expected<void> FsPlugin::init(App& app) {
  auto scope = FsScope::from_allow_list(*allow_list_, app.paths());
  if (!scope) return base::unexpected(std::move(scope).error());
  // Set without a lock, so this has to finish before commands start to copy the pointer.
  scope_ = std::make_shared<const FsScope>(std::move(*scope));
  return {};
}

}  // namespace shell::plugins
