#pragma once
// "updater": check {} → the offered update {rid, currentVersion, version,
// date, body, rawJson}, or null when the running version is current;
// download_and_install {rid, onEvent?} → null.
//
// The check reads the release manifest at the configured address and offers
// its release only when its version is strictly newer than the running one
// (semantic-version precedence). The manifest is not signed, so
// download_and_install first checks what the signature's trusted comment
// says ("version:<v> platform:linux-x86_64", signed with the package): the
// offered version, this platform, and newer than the running version;
// otherwise nothing is fetched. It then streams the release's package into
// a private staging folder beside the installed program, reporting on the
// channel {"event":"Started","data":{"contentLength"?}}, then
// {"event":"Progress","data":{"chunkLength"}} as bytes arrive (at most every
// 50 ms), and {"event":"Finished"} once the update is in place. Nothing is
// unpacked before the package's minisign signature verifies against the
// configured public key (key id, file signature, trusted comment), and a
// package holding anything but files and folders is refused; any parse
// or verification error fails the call with the reason and leaves the
// installed program as it was. Every address, redirects included, must be
// https; plain http to this machine only when the settings allow it (test
// builds).
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/plugins/commands.h"
#include "shell/plugins/resources.h"

namespace shell::plugins {

struct UpdaterSettings {
  std::string manifest_url;
  std::string public_key;  // a minisign public key file, or its Base64 (as configured)
  bool allow_loopback_http = false;
  // The installed program's file; its folder is what an update replaces.
  std::filesystem::path program;
};

// From the plugin's configuration {"endpoints": [url], "pubkey": text}; the
// program is the running one; loopback http only in a test build.
base::Expected<UpdaterSettings> updater_settings(std::string_view configuration_json);

class UpdaterPlugin final : public TablePlugin {
 public:
  explicit UpdaterPlugin(UpdaterSettings settings);
  std::string_view name() const override { return "updater"; }
  base::Expected<void> init(App& app) override;

 private:
  void check(Invocation& call, App& app);
  void download_and_install(Invocation& call, App& app);

  UpdaterSettings settings_;
  std::shared_ptr<ResourceTable> table_;
  std::string user_agent_;
  std::shared_ptr<std::mutex> installing_ = std::make_shared<std::mutex>();
};

}  // namespace shell::plugins
