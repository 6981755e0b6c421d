// The `.env` file's text applied to an environment of the test's own: lines,
// quotes, escapes and substitutions.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/dotenv.h"

namespace {

class Environment final : public app::Environment {
 public:
  std::optional<std::string> get_unicode(const std::string& name) const override {
    const auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }
  void set(const std::string& name, const std::string& value) override {
    // What the real environment refuses never reaches it.
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
        value.find('\0') != std::string::npos) {
      __builtin_trap();
    }
    values_[name] = value;
  }

 private:
  std::map<std::string, std::string> values_{{"HOME", "/home/reader"}, {"SET", "already"}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Environment env;
  app::apply_dotenv(std::string_view(reinterpret_cast<const char*>(data), size), env);
  if (env.get_unicode("SET") != "already") __builtin_trap();
  return 0;
}
