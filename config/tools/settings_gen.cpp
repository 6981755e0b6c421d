// Turns config/settings.json into C++ constants (and embeds the window icon),
// checking every value on the way: a bad setting fails the build, never the
// running program.
//
//   ovrel_settings_gen <settings.json> <output.cpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "emit.h"

namespace fs = std::filesystem;
using nlohmann::json;
using ovrel::config::tools::cpp_literal;

namespace {

struct SettingsError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const json& member(const json& object, const std::string& section, const std::string& key) {
  if (!object.contains(section) || !object[section].is_object()) throw SettingsError("missing section \"" + section + "\"");
  const json& block = object[section];
  if (!block.contains(key)) throw SettingsError("missing setting " + section + "." + key);
  return block[key];
}

std::string text(const json& root, const std::string& section, const std::string& key, const std::regex& form,
                 const char* what) {
  const json& value = member(root, section, key);
  if (!value.is_string()) throw SettingsError(section + "." + key + " must be a string");
  const auto s = value.get<std::string>();
  if (!std::regex_match(s, form)) throw SettingsError(section + "." + key + " must be " + what + ", not \"" + s + "\"");
  return s;
}

std::vector<std::string> texts(const json& root, const std::string& section, const std::string& key,
                               const std::regex& form, const char* what) {
  const json& value = member(root, section, key);
  if (!value.is_array() || value.empty()) throw SettingsError(section + "." + key + " must be a non-empty list");
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string() || !std::regex_match(item.get<std::string>(), form)) {
      throw SettingsError(section + "." + key + " entries must be " + what);
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

const std::regex any_text(".+");
const std::regex semver(R"((0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?)");
const std::regex reverse_domain(R"([a-z0-9-]+(\.[a-z0-9-]+)+)");
const std::regex scheme_name(R"([a-z][a-z0-9+.-]*)");
// Outside services: https, or plain http to this machine (test builds).
const std::regex origin(R"((https://[A-Za-z0-9.-]+|http://(127\.0\.0\.1|localhost))(:\d{1,5})?)");
const std::regex url(R"((https://[A-Za-z0-9.-]+|http://(127\.0\.0\.1|localhost))(:\d{1,5})?(/[^\s"'\\;]*)?)");
const std::regex dsn(R"((https://|http://)[0-9a-f]+@[A-Za-z0-9.-]+(:\d{1,5})?/[0-9]+)");
const std::regex window_origin(R"([a-z][a-z0-9+.-]*://[a-z0-9.-]+)");
const std::regex base64(R"([A-Za-z0-9+/]+={0,2})");
const std::regex identifier(R"([0-9A-Za-z-]+)");
const std::regex nonce_placeholder(R"(__[A-Z_]+__)");
const std::regex relative_file(R"([A-Za-z0-9@._/-]+)");

std::string list_of(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += "    " + cpp_literal(item) + ",\n";
  return out;
}

std::string generate(const json& root, const fs::path& folder) {
  const auto schemes = texts(root, "product", "deepLinkSchemes", scheme_name, "URL scheme names");
  const auto installer = texts(root, "icons", "installer", relative_file, "relative file names");
  const auto window_icon = text(root, "icons", "window", relative_file, "a relative file name");
  const fs::path icon_file = fs::absolute(folder / window_icon);
  if (!fs::is_regular_file(icon_file)) throw SettingsError("window icon not found: " + icon_file.string());
  const auto update_manifest = text(root, "endpoints", "updateManifest", url, "an https URL");
  const auto update_key = text(root, "keys", "updatePublicKey", base64, "Base64 text");

  const json deep_link = {{"desktop", {{"schemes", schemes}}}, {"mobile", json::array({{{"appLink", false}, {"scheme", schemes}}})}};
  const json updater = {{"endpoints", json::array({update_manifest})}, {"pubkey", update_key}};

  auto field = [](const char* name, const std::string& value) { return "      ." + std::string(name) + " = " + cpp_literal(value) + ",\n"; };
  std::string out;
  out += "// Generated from settings.json by ovrel_settings_gen. Do not edit.\n";
  out += "#include \"config/settings.h\"\n\n";
  out += ovrel::config::tools::incbin("ovrel_window_icon_png", icon_file);
  out += "extern \"C\" __attribute__((visibility(\"hidden\"))) const std::uint8_t ovrel_window_icon_png[" + std::to_string(fs::file_size(icon_file)) + "];\n\n";
  out += "namespace ovrel::config {\nnamespace {\n\n";
  out += "constexpr std::string_view deep_link_schemes[] = {\n" + list_of(schemes) + "};\n";
  out += "constexpr std::string_view installer_icons[] = {\n" + list_of(installer) + "};\n\n";
  out += "constexpr Settings values{\n";
  out += "    .product = {\n";
  out += field("name", text(root, "product", "name", any_text, "a name"));
  out += field("version", text(root, "product", "version", semver, "a semantic version"));
  out += field("identifier", text(root, "product", "identifier", reverse_domain, "a reverse domain name"));
  out += field("package_name", text(root, "product", "packageName", identifier, "a package name"));
  out += field("description", text(root, "product", "description", any_text, "a tagline"));
  out += "      .deep_link_schemes = deep_link_schemes,\n    },\n";
  out += "    .endpoints = {\n";
  out += field("app_origin", text(root, "endpoints", "appOrigin", window_origin, "an origin such as app://localhost"));
  out += field("ipc_origin", text(root, "endpoints", "ipcOrigin", window_origin, "an origin such as ipc://localhost"));
  out += field("update_manifest", update_manifest);
  out += field("crash_report_dsn", text(root, "endpoints", "crashReportDsn", dsn, "a crash-report address"));
  out += field("interface_crash_report_dsn", text(root, "endpoints", "interfaceCrashReportDsn", dsn, "a crash-report address"));
  out += field("analytics_host", text(root, "endpoints", "analyticsHost", origin, "an origin (no path)"));
  out += field("font_service", text(root, "endpoints", "fontService", origin, "an origin (no path)"));
  out += field("font_cdn", text(root, "endpoints", "fontCdn", origin, "an origin (no path)"));
  out += field("connectivity_probe", text(root, "endpoints", "connectivityProbe", url, "an https URL"));
  out += field("maker_service", text(root, "endpoints", "makerService", origin, "an origin (no path)"));
  out += field("voice_models", text(root, "endpoints", "voiceModels", url, "an https URL"));
  out += "    },\n    .keys = {\n";
  out += field("update_public_key", update_key);
  out += field("analytics_website_id", text(root, "keys", "analyticsWebsiteId", identifier, "an id"));
  out += field("cloud_database_app_id", text(root, "keys", "cloudDatabaseAppId", identifier, "an id"));
  out += "    },\n    .page = {\n";
  out += field("script_nonce_placeholder",
               text(root, "page", "scriptNoncePlaceholder", nonce_placeholder, "upper-case letters and underscores framed by \"__\""));
  out += "    },\n    .icons = {\n";
  out += field("window", window_icon);
  out += "      .installer = installer_icons,\n    },\n    .plugins = {\n";
  out += field("deep_link", deep_link.dump());
  out += field("updater", updater.dump());
  out += "    },\n};\n\n}  // namespace\n\n";
  out += "const Settings& settings() { return values; }\n\n";
  out += "std::span<const std::uint8_t> window_icon_png() { return ovrel_window_icon_png; }\n\n";
  out += "}  // namespace ovrel::config\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ovrel_settings_gen <settings.json> <output.cpp>\n";
    return 2;
  }
  const fs::path input = argv[1];
  try {
    std::ifstream in(input);
    if (!in) throw SettingsError("cannot open the file");
    const json root = json::parse(in);
    const std::string source = generate(root, input.parent_path());
    ovrel::config::tools::write_file(argv[2], source);
  } catch (const std::exception& e) {
    std::cerr << input.string() << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
