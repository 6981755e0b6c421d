// Content types of served files: a magic-number sniffer first, the file
// extension second.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "config/assets.h"

namespace ovrel::config {
namespace {

using Bytes = std::span<const std::uint8_t>;

// The length check makes short bodies a plain mismatch, so callers can probe any offset without
// checking the size first. A magic containing NUL bytes must be passed as a string_view with an
// explicit length, or it would be cut at the first NUL.
bool has_at(Bytes body, std::size_t offset, std::string_view magic) {
  if (body.size() < offset + magic.size()) return false;
  for (std::size_t i = 0; i < magic.size(); ++i) {
    // char may be signed; without the cast a magic byte such as 0xFF would compare as -1 against
    // 255.
    if (body[offset + i] != static_cast<std::uint8_t>(magic[i])) return false;
  }
  return true;
}

bool starts_with(Bytes body, std::string_view magic) { return has_at(body, 0, magic); }

// ISO base media files ("ftyp" box) by their major brand.
std::optional<std::string_view> iso_media_type(Bytes body) {
  // The box starts with a 4-byte size, then "ftyp" at 4 and the brand at 8 to 11, hence the
  // minimum of 12 bytes.
  if (!has_at(body, 4, "ftyp") || body.size() < 12) return std::nullopt;
  const std::string_view brand(reinterpret_cast<const char*>(body.data() + 8), 4);
  if (brand == "avif" || brand == "avis") return "image/avif";
  if (brand == "heic" || brand == "heix" || brand == "mif1" || brand == "msf1") return "image/heif";
  if (brand == "M4A " || brand == "M4B ") return "audio/mp4";
  if (brand == "qt  ") return "video/quicktime";
  if (brand == "3gp4" || brand == "3gp5") return "video/3gpp";
  // Any other brand, such as "isom", counts as MP4 video.
  return "video/mp4";
}

// "BM" alone is too common a start of text; also ask for a known DIB header size.
bool is_bitmap_header(Bytes body) {
  if (body.size() < 18) return false;
  // The DIB header follows the 14-byte file header and opens with its own size in little-endian
  // order: 28 00 00 00 reads as 40. The cast on the top byte keeps the shift by 24 out of signed
  // int.
  const std::uint32_t size = body[14] | body[15] << 8 | body[16] << 16 | static_cast<std::uint32_t>(body[17]) << 24;
  return size == 12 || size == 40 || size == 52 || size == 56 || size == 64 || size == 108 || size == 124;
}

// A RIFF file has its tag at 0, a 4-byte length at 4 and the form name at 8.
bool is_riff(Bytes body, std::string_view form) { return starts_with(body, "RIFF") && has_at(body, 8, form); }

// HTML as the web's sniffing rules see it: after white space, a doctype, a
// comment or one of the common tags, followed by a space or ">".
bool looks_like_html(Bytes body) {
  std::size_t i = 0;
  while (i < body.size() &&
         (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\r' || body[i] == '\f')) {
    ++i;
  }
  static constexpr std::array<std::string_view, 17> openers{
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (const std::string_view opener : openers) {
    // The extra byte is the one that must follow the tag, so the read of body[i + opener.size()]
    // below stays in bounds. i is at most body.size(), so the subtraction cannot wrap.
    if (body.size() - i < opener.size() + 1) continue;
    bool match = true;
    for (std::size_t k = 0; k < opener.size() && match; ++k) {
      const auto c = static_cast<char>(body[i + k]);
      // Upper-cases the body's letters only, so new openers must be written in capitals.
      match = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c) == opener[k];
    }
    const auto after = body[i + opener.size()];
    // The following byte keeps a short opener from matching a longer tag: "<B" accepts "<b>" but
    // not "<body>", which has its own opener.
    if (match && (after == ' ' || after == '>')) return true;
  }
  return false;
}

}  // namespace

// The first match wins, so narrow formats must stay ahead of the wider ones they share bytes with.
// EPUB is a ZIP whose first entry name starts at offset 30, and it would be reported as plain ZIP
// if that test came first.
std::optional<std::string_view> sniff_content_type(Bytes body) {
  // Executables and object files.
  if (starts_with(body, std::string_view("\0asm", 4))) return "application/wasm";
  // The literal is split because "E" is a hex digit and would otherwise be swallowed by the \x7F
  // escape.
  if (starts_with(body,
                  "\x7F"
                  "ELF"))
    return "application/x-executable";
  if (starts_with(body, "MZ")) return "application/vnd.microsoft.portable-executable";
  if (starts_with(body, "\xCA\xFE\xBA\xBE")) return "application/java";
  if (starts_with(body, "dex\n")) return "application/vnd.android.dex";
  // E-book containers, before plain ZIP.
  if (starts_with(body, "PK\x03\x04") && has_at(body, 30, "mimetypeapplication/epub+zip"))
    return "application/epub+zip";
  if (has_at(body, 60, "BOOKMOBI")) return "application/x-mobipocket-ebook";
  // Images.
  if (starts_with(body, "\x89PNG")) return "image/png";
  if (starts_with(body, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with(body, "GIF87a") || starts_with(body, "GIF89a")) return "image/gif";
  if (is_riff(body, "WEBP")) return "image/webp";
  if (starts_with(body, std::string_view("II*\0", 4)) || starts_with(body, std::string_view("MM\0*", 4)))
    return "image/tiff";
  // Two letters prove little, so the header size must match as well; text starting with "BM" falls
  // through to the later tests.
  if (starts_with(body, "BM") && is_bitmap_header(body)) return "image/bmp";
  if (starts_with(body, std::string_view("\0\0\1\0", 4))) return "image/vnd.microsoft.icon";
  if (starts_with(body, "\xFF\x0A") || starts_with(body, std::string_view("\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12)))
    return "image/jxl";
  if (starts_with(body, "8BPS")) return "image/vnd.adobe.photoshop";
  // Video and audio, then everything else in an ISO media box.
  if (starts_with(body, "\x1A\x45\xDF\xA3")) return "video/webm";
  if (is_riff(body, "AVI ")) return "video/x-msvideo";
  if (starts_with(body, "FLV\x01")) return "video/x-flv";
  // AVIF and HEIF images are recognised here rather than among the images, because they share the
  // "ftyp" box with MP4.
  if (auto iso = iso_media_type(body)) return iso;
  // An MP3 starts either with an ID3 tag or directly with the sync bytes of a frame.
  if (starts_with(body, "ID3") || starts_with(body, "\xFF\xFB") || starts_with(body, "\xFF\xF3") ||
      starts_with(body, "\xFF\xF2"))
    return "audio/mpeg";
  if (starts_with(body, "OggS")) return "audio/ogg";
  if (starts_with(body, "fLaC")) return "audio/x-flac";
  if (is_riff(body, "WAVE")) return "audio/x-wav";
  if (starts_with(body, "#!AMR")) return "audio/amr";
  if (starts_with(body, "MThd")) return "audio/midi";
  // Fonts.
  if (starts_with(body, std::string_view("wOFF\0\1\0", 7)) || starts_with(body, "wOFFOTTO"))
    return "application/font-woff";
  // As with WOFF above, the signature is followed by the flavour of the wrapped font: 0 1 0 for
  // TrueType outlines, "OTTO" for CFF.
  if (starts_with(body, std::string_view("wOF2\0\1\0", 7)) || starts_with(body, "wOF2OTTO"))
    return "application/font-woff";
  if (starts_with(body, std::string_view("\0\1\0\0\0", 5))) return "application/font-sfnt";
  if (starts_with(body, "OTTO")) return "application/font-sfnt";
  // Documents.
  if (starts_with(body, "%PDF")) return "application/pdf";
  if (starts_with(body, "{\\rtf")) return "application/rtf";
  if (starts_with(body, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return "application/x-ole-storage";
  // Archives.
  if (starts_with(body, "PK\x03\x04") || starts_with(body, "PK\x05\x06")) return "application/zip";
  // The tar magic sits at offset 257 of the first header block, after the file name and other
  // fields, so at least 262 bytes are needed.
  if (has_at(body, 257, "ustar")) return "application/x-tar";
  if (starts_with(body, "Rar!\x1A\x07")) return "application/vnd.rar";
  if (starts_with(body, "\x1F\x8B")) return "application/gzip";
  if (starts_with(body, "BZh")) return "application/x-bzip2";
  if (starts_with(body, "7z\xBC\xAF\x27\x1C")) return "application/x-7z-compressed";
  // Split for the same reason as the ELF literal: "7" is a hex digit and would extend \xFD.
  if (starts_with(body, std::string_view("\xFD"
                                         "7zXZ\0",
                                         6)))
    return "application/x-xz";
  if (starts_with(body, "\x28\xB5\x2F\xFD")) return "application/zstd";
  if (starts_with(body, "SQLite format 3")) return "application/vnd.sqlite3";
  // Text.
  if (looks_like_html(body)) return "text/html";
  if (starts_with(body, "<?xml ")) return "text/xml";
  if (starts_with(body, "#!/")) return "text/x-shellscript";
  // Stylesheets, scripts and JSON have no signature here; content_type_for then goes by the
  // extension.
  return std::nullopt;
}

std::string_view type_for_extension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  // Without a dot the whole path is looked up, so "js" is JavaScript while "docs" ends at the
  // text/html default. "app.min.js" yields "js". The comparison is case-sensitive.
  const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
  struct Mapping {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr std::array<Mapping, 16> table{{
      {"bin", "application/octet-stream"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  const auto found =
      std::find_if(table.begin(), table.end(), [&](const Mapping& m) { return m.extension == extension; });
  return found == table.end() ? "text/html" : found->type;
}

std::string_view content_type_for(Bytes body, std::string_view path) {
  // An SVG that opens with "<?xml " would be sniffed as text/xml, so its extension decides. For
  // other paths the bytes outrank the name: PNG data called "x.js" is image/png.
  if (!path.ends_with(".svg")) {
    if (const auto sniffed = sniff_content_type(body); sniffed && *sniffed != "text/plain") return *sniffed;
  }
  return type_for_extension(path);
}

}  // namespace ovrel::config
