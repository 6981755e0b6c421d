/*
 * Offers updates to the page through two commands, one that looks for a release and one that
 * installs it. A check fetches the manifest, compares versions and stores the offer in the
 * resource table under a number, which the page hands back to start the installation. Installing
 * verifies the signature's claims, downloads into a staging folder while hashing, verifies the
 * package, unpacks it and swaps it in. init has to run before either command, since it sets the
 * table and the user agent they use.
 */
#include "shell/plugins/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "base/unique_fd.h"
#include "fetch.h"
#include "install.h"
#include "loopback_policy.h"
#include "manifest.h"
#include "minisign.h"
#include "shell/args.h"
#include "shell/plugins/channel.h"

namespace shell::plugins {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// The limits handed to fetch: 1 MiB for a manifest, which is collected in memory, and 1 GiB for a
// package, which goes to disk.
constexpr std::uint64_t kMaxManifestBytes = 1 << 20;
constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;
constexpr long kManifestTimeoutSeconds = 30;
constexpr auto kProgressInterval = std::chrono::milliseconds(50);

// An update offered by a check, held for download_and_install by its number.
struct OfferedUpdate {
  Release release;
  // The version running when the check was made; the signed version must be newer than this one at
  // installation.
  std::string current_version;
};

// Gives an empty path when the link cannot be read. Checks for updates still work then, and
// install_update refuses before it downloads.
fs::path running_program() {
  std::error_code error;
  auto program = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : program;
}

// write may take only part of the data, so the loop goes on with the rest: of 10000 bytes with
// 4096 written, 5904 remain. A call interrupted by a signal is repeated.
base::Expected<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return base::unexpected("cannot store the update package: " + std::string(std::strerror(errno)));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

// The page's progress channel: chunk lengths summed over at most 50 ms.
class ProgressReport {
 public:
  ProgressReport(App& app, std::optional<Channel> channel) : app_(app), channel_(std::move(channel)) {}

  // A negative length means the size is unknown; the event then carries an empty object without
  // "contentLength".
  void started(std::int64_t content_length) {
    send("Started", content_length >= 0 ? json{{"contentLength", content_length}} : json::object());
  }
  // With chunks of 1000 bytes arriving 20, 40 and 60 ms after the last event, the third one sends
  // a single event for 3000.
  void received(std::size_t bytes) {
    pending_ += bytes;
    if (Clock::now() - last_ >= kProgressInterval) flush();
  }
  // Sends nothing when no bytes are waiting. It has to be called once more after the download, or
  // the bytes of the last interval would go unreported.
  void flush() {
    if (pending_ == 0) return;
    send("Progress", {{"chunkLength", pending_}});
    pending_ = 0;
    last_ = Clock::now();
  }
  void finished() { send("Finished", nullptr); }

 private:
  // Without a channel events are dropped and the installation runs the same. Null data leaves the
  // "data" member out altogether, as for "Finished".
  void send(const char* event, json data) {
    if (!channel_) return;
    json message{{"event", event}};
    if (!data.is_null()) message["data"] = std::move(data);
    channel_->send(app_, message);
  }

  App& app_;
  std::optional<Channel> channel_;
  std::uint64_t pending_ = 0;
  Clock::time_point last_ = Clock::now();
};

// Downloads, verifies and installs; the staging folder goes in every case.
base::Expected<void> install_update(const UpdaterSettings& settings, const OfferedUpdate& update,
                                    const std::string& user_agent, ProgressReport& progress) {
  auto key = minisign::parse_public_key(settings.public_key);
  if (!key) return base::unexpected(std::move(key).error());
  auto signature = minisign::parse_signature(update.release.signature);
  if (!signature) return base::unexpected(std::move(signature).error());
  // The manifest's version is unsigned; the signature says which release the
  // package is. Checked before a byte is fetched: a mismatch needs no download.
  if (auto vouched = minisign::verify_trusted_comment(*key, *signature); !vouched) return vouched;
  if (auto bound = check_signed_release(signature->trusted_comment, update.release, update.current_version); !bound) {
    return bound;
  }
  if (settings.program.empty()) return base::unexpected(std::string("the installed program is unknown"));
  // For a program at /opt/app/tool the folder is /opt/app, and "tool" is the name swap_in must
  // find among the new files.
  const fs::path install_folder = settings.program.parent_path();

  auto staging = Staging::beside(install_folder);
  if (!staging) return base::unexpected(std::move(staging).error());
  // Opened for reading as well because unpack_package reads the package back through this same
  // descriptor. O_EXCL refuses a file that already exists. Declared after `staging`, so it is
  // destroyed before the folder is removed.
  base::UniqueFd package(::open(staging->package().c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!package) return base::unexpected("cannot store the update package: " + std::string(std::strerror(errno)));

  minisign::Verifier verifier(*key, *signature);
  FetchOptions options{{settings.allow_loopback_http}, user_agent, kMaxPackageBytes, 0};
  BodySink sink{[&](std::int64_t length) { progress.started(length); },
                [&](std::span<const std::uint8_t> bytes) -> base::Expected<void> {
                  // Each chunk is stored before it is hashed and counted, so a failed write ends
                  // the chunk with its error and is never reported as progress. File and verifier
                  // receive the same bytes in the same order.
                  if (auto written = write_all(package.get(), bytes); !written) return written;
                  verifier.update(bytes);
                  progress.received(bytes.size());
                  return {};
                }};
  auto status = fetch(update.release.url, options, sink);
  if (!status) return base::unexpected("the update download failed: " + status.error());
  // Tested before the signature, so an error answer from the server is reported by its status and
  // not as a package that fails to verify.
  if (*status != 200) {
    return base::unexpected("the update download failed: the server answered with status " + std::to_string(*status));
  }
  progress.flush();
  // Must stay between the download and the unpacking: it needs the complete file, and the archive
  // reader must not see bytes that failed the check.
  if (auto verified = verifier.finish(); !verified) return verified;
  // Only a verified package is unpacked, and only into the staging folder.
  if (auto unpacked = unpack_package(package.get(), staging->files()); !unpacked) return unpacked;
  // The staging folder is dropped only after this returns, so the replaced entries moved into it
  // go away with it.
  return swap_in(staging->files(), install_folder, settings.program.filename());
}

}  // namespace

// Broken JSON takes the same error path as missing settings, since parsing does not throw here. Of
// several endpoints the first is used, and only that one has to be a string.
base::Expected<UpdaterSettings> updater_settings(std::string_view configuration_json) {
  const json configuration = json::parse(configuration_json, nullptr, false);
  // `configuration` is const, so its members may be indexed only after contains has confirmed
  // them.
  const json* endpoints =
      configuration.is_object() && configuration.contains("endpoints") ? &configuration["endpoints"] : nullptr;
  if (!endpoints || !endpoints->is_array() || endpoints->empty() || !(*endpoints)[0].is_string() ||
      !configuration.contains("pubkey") || !configuration["pubkey"].is_string()) {
    return base::unexpected(std::string("the updater settings need an endpoint and a public key"));
  }
  UpdaterSettings settings;
  settings.manifest_url = (*endpoints)[0].get<std::string>();
  settings.public_key = configuration["pubkey"].get<std::string>();
  settings.allow_loopback_http = updates_over_loopback_http_allowed();
  settings.program = running_program();
  return settings;
}

// The handlers keep `this`, so the plugin must stay at its address for as long as they can be
// called.
UpdaterPlugin::UpdaterPlugin(UpdaterSettings settings) : settings_(std::move(settings)) {
  on("check", [this](Invocation& call, App& app) { check(call, app); });
  on("download_and_install", [this](Invocation& call, App& app) { download_and_install(call, app); });
}

// Fails when there is no resource table, because an offer could not be stored between the two
// commands. A product "Demo" at version 0.1.0 gives the user agent "Demo/0.1.0".
base::Expected<void> UpdaterPlugin::init(App& app) {
  table_ = resource_table(app);
  if (!table_) return base::unexpected(std::string("needs the resources module"));
  user_agent_ = app.context().product_name + "/" + app.context().version;
  return {};
}

// Replies null when there is nothing to install, either because the server answered 204 or because
// its version is not newer. The work refers to `this` and `app`, which must outlive it.
void UpdaterPlugin::check(Invocation& call, App& app) {
  reply_blocking(app, call, [this, &app]() -> base::Expected<Reply> {
    std::string body;
    FetchOptions options{{settings_.allow_loopback_http}, user_agent_, kMaxManifestBytes, kManifestTimeoutSeconds};
    BodySink sink{nullptr, [&](std::span<const std::uint8_t> bytes) -> base::Expected<void> {
                    body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                    return {};
                  }};
    auto status = fetch(settings_.manifest_url, options, sink);
    if (!status) return base::unexpected("the update check failed: " + status.error());
    if (*status == 204) return Reply::null();
    if (*status != 200) {
      return base::unexpected("the update check failed: the server answered with status " + std::to_string(*status));
    }
    auto release = parse_release(body);
    if (!release) return base::unexpected(std::move(release).error());
    const std::string& running = app.context().version;
    if (!is_newer_version(release->version, running)) return Reply::null();
    json offered{{"currentVersion", running},
                 {"version", release->version},
                 {"date", release->date.empty() ? json(nullptr) : json(release->date)},
                 {"body", release->notes.empty() ? json(nullptr) : json(release->notes)},
                 {"rawJson", release->raw}};
    // Comes after the fields were copied into `offered`, because the release is moved into the
    // table here and is not to be read afterwards.
    offered["rid"] = table_->add(std::make_shared<OfferedUpdate>(OfferedUpdate{std::move(*release), running}));
    return Reply::json(offered);
  });
}

// The arguments and the offer are looked up before the long work is handed on, so a bad call or an
// unknown number is turned away without taking the installation lock.
void UpdaterPlugin::download_and_install(Invocation& call, App& app) {
  ResourceId rid = 0;
  if (!take(call, args::u32(call, "rid"), rid)) return;
  std::optional<Channel> channel;
  if (!take(call, Channel::from_argument(call, "onEvent"), channel)) return;
  auto update = table_->get<OfferedUpdate>(rid);
  if (!update) return fail(call.responder, unknown_resource(rid));
  reply_blocking(
      app, call,
      [this, &app, update, channel = std::move(channel), installing = installing_]() mutable -> base::Expected<Reply> {
        // Does not wait: a second request during an installation fails at once. The lock is held
        // until the task returns, so downloading and swapping are both covered.
        std::unique_lock lock(*installing, std::try_to_lock);
        if (!lock) return base::unexpected(std::string("an update is already being installed"));
        ProgressReport progress(app, std::move(channel));
        if (auto installed = install_update(settings_, *update, user_agent_, progress); !installed) {
          return base::unexpected(std::move(installed).error());
        }
        // Sent only after the new files are in place, so the page can take "Finished" to mean
        // installed; a failure reaches it through the reply instead.
        progress.finished();
        return Reply::null();
      });
}

}  // namespace shell::plugins
