// Turns config/settings.json into C++ constants (and embeds the window icon),
// checking every value on the way: a bad setting fails the build, never the
// running program.
//
//   ovrel_settings_gen <settings.json> <output.cpp>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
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
  if (!object.contains(section) || !object[section].is_object())
    throw SettingsError("missing section \"" + section + "\"");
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
const std::regex plain_file_name(R"([A-Za-z0-9_-][A-Za-z0-9._-]*)");
const std::regex sha256_hex(R"([0-9a-f]{64})");
const std::regex optional_sha256_hex(R"(([0-9a-f]{64})?)");

std::string list_of(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += "    " + cpp_literal(item) + ",\n";
  return out;
}

// One text setting: its member in the C++ record, its key in the file and
// the form it must have.
struct TextSetting {
  const char* member;
  const char* key;
  const std::regex& form;
  const char* what;
};

struct SectionLayout {
  const char* member;
  const char* key;
  std::vector<TextSetting> texts;
};

const std::vector<SectionLayout>& layout() {
  static const std::vector<SectionLayout> sections{
      {"product",
       "product",
       {{"name", "name", any_text, "a name"},
        {"version", "version", semver, "a semantic version"},
        {"identifier", "identifier", reverse_domain, "a reverse domain name"},
        {"package_name", "packageName", identifier, "a package name"},
        {"description", "description", any_text, "a tagline"}}},
      {"endpoints",
       "endpoints",
       {{"app_origin", "appOrigin", window_origin, "an origin such as app://localhost"},
        {"ipc_origin", "ipcOrigin", window_origin, "an origin such as ipc://localhost"},
        {"update_manifest", "updateManifest", url, "an https URL"},
        {"crash_report_dsn", "crashReportDsn", dsn, "a crash-report address"},
        {"analytics_host", "analyticsHost", origin, "an origin (no path)"},
        {"font_service", "fontService", origin, "an origin (no path)"},
        {"font_cdn", "fontCdn", origin, "an origin (no path)"},
        {"connectivity_probe", "connectivityProbe", url, "an https URL"},
        {"maker_service", "makerService", origin, "an origin (no path)"},
        {"voice_models", "voiceModels", url, "an https URL"},
        {"supertonic_models", "supertonicModels", url, "an https URL"},
        {"korvex_weights", "korvexWeights", url, "an https URL"}}},
      {"keys",
       "keys",
       {{"update_public_key", "updatePublicKey", base64, "Base64 text"},
        {"analytics_website_id", "analyticsWebsiteId", identifier, "an id"},
        {"cloud_database_app_id", "cloudDatabaseAppId", identifier, "an id"}}},
      {"page",
       "page",
       {{"script_nonce_placeholder", "scriptNoncePlaceholder", nonce_placeholder,
         "upper-case letters and underscores framed by \"__\""}}},
      {"icons", "icons", {{"window", "window", relative_file, "a relative file name"}}},
  };
  return sections;
}

std::string field(const std::string& member, const std::string& value) {
  return "      ." + member + " = " + cpp_literal(value) + ",\n";
}

// The published files of the voice models: the Korvex file table (five plain
// file names with their sizes and SHA-256 digests) and the optional digests
// of the two archives. Downloads are checked against them.
std::string voice_model_files(const json& root) {
  const json& files = member(root, "voiceModelFiles", "korvex");
  if (!files.is_array() || files.size() != 5) throw SettingsError("voiceModelFiles.korvex must list five files");
  std::string rows = "constexpr VoiceModelFile korvex_files[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string where = "voiceModelFiles.korvex[" + std::to_string(i) + "]";
    const json& row = files[i];
    const auto string_member = [&](const char* key, const std::regex& form, const char* what) {
      if (!row.is_object() || !row.contains(key) || !row[key].is_string() ||
          !std::regex_match(row[key].get<std::string>(), form)) {
        throw SettingsError(where + "." + key + " must be " + what);
      }
      return row[key].get<std::string>();
    };
    const auto name = string_member("name", plain_file_name, "a plain file name");
    const auto digest = string_member("sha256", sha256_hex, "64 lower-case hex digits");
    if (!row.contains("size") || !row["size"].is_number_unsigned())
      throw SettingsError(where + ".size must be a byte count");
    rows += "    {" + cpp_literal(name) + ", " + cpp_literal(digest) + ", " +
            std::to_string(row["size"].get<std::uint64_t>()) + "u},\n";
  }
  return rows + "};\n";
}

std::string generate(const json& root, const fs::path& folder) {
  const auto schemes = texts(root, "product", "deepLinkSchemes", scheme_name, "URL scheme names");
  const auto installer = texts(root, "icons", "installer", relative_file, "relative file names");
  const fs::path icon_file = fs::absolute(folder / text(root, "icons", "window", relative_file, "a file name"));
  if (!fs::is_regular_file(icon_file)) throw SettingsError("window icon not found: " + icon_file.string());
  const auto update_manifest = text(root, "endpoints", "updateManifest", url, "an https URL");
  const auto update_key = text(root, "keys", "updatePublicKey", base64, "Base64 text");
  const json deep_link = {{"desktop", {{"schemes", schemes}}},
                          {"mobile", json::array({{{"appLink", false}, {"scheme", schemes}}})}};
  const json updater = {{"endpoints", json::array({update_manifest})}, {"pubkey", update_key}};
  // Members that are not single texts, by section.
  const std::map<std::string, std::string> lists{
      {"product", "      .deep_link_schemes = deep_link_schemes,\n"},
      {"icons", "      .installer = installer_icons,\n"},
  };

  std::string out;
  out += "// Generated from settings.json by ovrel_settings_gen. Do not edit.\n";
  out += "#include \"config/settings.h\"\n\n";
  out += ovrel::config::tools::incbin("ovrel_window_icon_png", icon_file);
  out += "extern \"C\" __attribute__((visibility(\"hidden\"))) const std::uint8_t ovrel_window_icon_png[" +
         std::to_string(fs::file_size(icon_file)) + "];\n\n";
  out += "namespace ovrel::config {\nnamespace {\n\n";
  out += "constexpr std::string_view deep_link_schemes[] = {\n" + list_of(schemes) + "};\n";
  out += "constexpr std::string_view installer_icons[] = {\n" + list_of(installer) + "};\n";
  out += voice_model_files(root) + "\n";
  out += "constexpr Settings values{\n";
  for (const SectionLayout& section : layout()) {
    out += "    ." + std::string(section.member) + " = {\n";
    for (const TextSetting& setting : section.texts) {
      out += field(setting.member, text(root, section.key, setting.key, setting.form, setting.what));
    }
    if (const auto extra = lists.find(section.member); extra != lists.end()) out += extra->second;
    out += "    },\n";
  }
  out += "    .plugins = {\n" + field("deep_link", deep_link.dump()) + field("updater", updater.dump()) + "    },\n";
  out += "    .voice_model_files = {\n";
  out += field("kitten_archive_sha256", text(root, "voiceModelFiles", "kittenArchiveSha256", optional_sha256_hex,
                                             "empty or 64 lower-case hex digits"));
  out += field("supertonic_archive_sha256", text(root, "voiceModelFiles", "supertonicArchiveSha256",
                                                 optional_sha256_hex, "empty or 64 lower-case hex digits"));
  out += "      .korvex = korvex_files,\n    },\n";
  out += "};\n\n}  // namespace\n\n";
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
