#pragma once
// Loading variables from an optional `.env` file before the program starts.
#include <filesystem>
#include <optional>
#include <string>

namespace app {

// The environment the loader reads and writes; the process's own by default.
class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value when it is set and valid UTF-8.
  virtual std::optional<std::string> get_unicode(const std::string& name) const = 0;
  virtual void set(const std::string& name, const std::string& value) = 0;
};

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get_unicode(const std::string& name) const override;
  void set(const std::string& name, const std::string& value) override;
};

// The `.env` of `start` or its nearest ancestor that has one (a folder named
// `.env` is passed over); nothing when none is found or a lookup fails.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Applies the lines of `text` to `env` until the first malformed line. A
// variable that already has a value keeps it. A value longer than 64 KiB
// once its substitutions are made, or one that takes the file's values past
// 1 MiB together, is a malformed line; a value holding a NUL byte is skipped
// (neither set nor seen by later substitutions).
void apply_dotenv(std::string_view text, Environment& env);

// Finds the file from the working folder and applies it. A file that another
// user could have written (not owned by us or root, or writable by group or
// others) is ignored. Silent: every failure just means nothing is loaded.
void load_dotenv(Environment& env);
void load_dotenv();

}  // namespace app
