#pragma once
// "upload": download {url, filePath, headers?, onProgress?} → null.
// The body is streamed into a temporary file beside `filePath`, which takes
// its place only when the whole body has arrived; a failure leaves nothing
// behind. Only http and https are fetched (redirects too). `filePath` is
// held to the capability's file-system scope like any file-system path.
// `onProgress` is a page channel (shell/plugins/channel.h) that receives
// {progress: bytes since the last message, progressTotal: bytes so far,
// total: the announced length or 0}, at most every 100 ms and once at the end.
// A status of 400 or more fails the download.
#include <memory>
#include <string>

#include "shell/capability/allow_list.h"
#include "shell/capability/fs_scope.h"
#include "shell/plugins/commands.h"

namespace shell::plugins {

class UploadPlugin final : public TablePlugin {
 public:
  explicit UploadPlugin(std::shared_ptr<const capability::AllowList> allow_list = capability::builtin_allow_list());
  std::string_view name() const override { return "upload"; }
  base::Expected<void> init(App& app) override;

 private:
  std::shared_ptr<const capability::AllowList> allow_list_;
  std::shared_ptr<const capability::FsScope> scope_;
  std::string user_agent_;
};

}  // namespace shell::plugins
