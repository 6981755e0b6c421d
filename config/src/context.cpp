/*
 * Builds the application context from the settings and an asset table, and serves requests with
 * it. generate_context fills in configuration, icon and package data and throws when the version
 * does not parse; generate_context_on_own_thread runs it on a thread with a fixed stack size and
 * turns failures into a ContextBuildError. The context holds a pointer to the asset table, so the
 * table must outlive it.
 */
#include "config/context.h"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <stdexcept>

#include "config/settings.h"

namespace ovrel::config {
namespace {

// The error text for a failed thread start names this size as 8MiB; change the two together.
constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// A numeric identifier of a version: digits, no leading zero.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of
  // 18446744073709551615, so the loop cannot overflow. "0" is accepted, "01" is not.
  if (text.empty() || (text.size() > 1 && text[0] == '0') || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-]; numeric ones of a pre-release
// take no leading zero.
bool valid_identifiers(std::string_view text, bool numeric_rule) {
  if (text.empty()) return false;
  std::size_t at = 0;
  while (true) {
    // Taking the smaller of npos and the size lets the last identifier run through the same steps.
    // "a..b" and "a." both produce an empty part and fail.
    const std::size_t dot = std::min(text.find('.', at), text.size());
    const std::string_view part = text.substr(at, dot - at);
    if (part.empty()) return false;
    bool digits_only = true;
    for (const char c : part) {
      const bool digit = c >= '0' && c <= '9';
      if (!digit && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-') return false;
      digits_only = digits_only && digit;
    }
    // As a pre-release "rc.01" fails, while "rc.0" and "rc.0a" pass; build metadata is checked
    // without this rule, so "001" is fine there.
    if (numeric_rule && digits_only && part.size() > 1 && part[0] == '0') return false;
    if (dot == text.size()) return true;
    at = dot + 1;
  }
}

// Shared by the starting thread and the worker without a lock: the starter fills in assets before
// the thread exists and reads the outcome after joining it.
struct ContextThread {
  const AssetTable* assets;
  std::optional<ApplicationContext> context;
  std::string error;
};

void* context_thread_main(void* argument) {
  auto& job = *static_cast<ContextThread*>(argument);
  // An exception leaving a thread's start function would terminate the process, so whatever is
  // thrown becomes text in job.error.
  try {
    job.context = generate_context(*job.assets);
  } catch (const std::exception& e) {
    job.error = e.what();
  } catch (...) {
    job.error = "unknown error";
  }
  return nullptr;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // Build metadata comes off first because it may contain "-": in "1.2.3+a-b" the dash would
  // otherwise be taken for the start of a pre-release. "1.2.3-rc.1+b-7" splits into "b-7", "rc.1"
  // and "1.2.3".
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    if (!valid_identifiers(text.substr(plus + 1), false)) return std::nullopt;
    version.build = text.substr(plus + 1);
    text = text.substr(0, plus);
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    if (!valid_identifiers(text.substr(dash + 1), true)) return std::nullopt;
    version.pre_release = text.substr(dash + 1);
    text = text.substr(0, dash);
  }
  const std::size_t first = text.find('.');
  // npos is passed along unchanged, since npos + 1 would wrap to 0 and restart the search.
  const std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto major = parse_number(text.substr(0, first));
  const auto minor = parse_number(text.substr(first + 1, second - first - 1));
  const auto patch = parse_number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

ApplicationContext generate_context(const AssetTable& assets) {
  const Settings& s = settings();
  ApplicationContext context;
  ApplicationConfig& config = context.config;
  config.product_name = s.product.name;
  config.version = s.product.version;
  config.identifier = s.product.identifier;
  config.app_origin = s.endpoints.app_origin;
  config.security.csp = default_csp();
  config.security.csp_exempt_directives.assign(csp_exempt_directives.begin(), csp_exempt_directives.end());
  config.installer_icons.assign(s.icons.installer.begin(), s.icons.installer.end());
  config.plugins.emplace("deep-link", s.plugins.deep_link);
  config.plugins.emplace("updater", s.plugins.updater);

  context.assets = &assets;
  // Without a usable icon the window keeps the desktop's default one.
  context.default_window_icon = decode_png_rgba(window_icon_png());

  const auto version = parse_semantic_version(s.product.version);
  if (!version) throw std::runtime_error("package version is not a semantic version: " + config.version);
  context.package = {std::string(s.product.name), *version, "", std::string(s.product.description),
                     std::string(s.product.package_name)};
  return context;
}

std::variant<ApplicationContext, ContextBuildError> generate_context_on_own_thread(const AssetTable& assets) {
  // Lives on this stack frame while the worker writes to it, so the function must not return
  // before the join.
  ContextThread job{&assets, std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, context_stack_size);
  pthread_t thread;
  // pthread_create returns its error number instead of setting errno, which is why strerror gets
  // the result itself.
  const int failed = pthread_create(&thread, &attributes, &context_thread_main, &job);
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    return ContextBuildError{ContextBuildError::Kind::thread_unavailable,
                             std::string("unable to create thread with 8MiB stack: ") + std::strerror(failed)};
  }
  // Linux limits thread names to 15 characters; a longer name would be refused. The call comes
  // before the join, after which the handle is no longer valid.
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    return ContextBuildError{ContextBuildError::Kind::generation_failed,
                             "the generated application context failed during creation: " + job.error};
  }
  return std::move(*job.context);
}

AssetResponse serve_asset(const ApplicationContext& context, std::string_view request_url) {
  return serve_asset(*context.assets, context.config.app_origin, context.config.security.csp, request_url);
}

}  // namespace ovrel::config
