/*
 * Checks how the content type of an asset is chosen. sniff_content_type looks at the leading bytes
 * and may find nothing; type_for_extension looks at the path and has an answer for each one tried
 * here. content_type_for joins the two: the signature comes first and the extension fills the gap,
 * except that a .svg path decides by itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/assets.h"

namespace ovrel::config {
namespace {

// Gives a view, not a copy, so the text must outlive the result. The length comes from the view,
// so NUL bytes inside count.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ContentType, SniffsTheSignaturesOfTheInterfaceFiles) {
  // A ZIP local header has 30 fixed bytes, here 4 of signature and 26 zeros, so the entry name
  // "mimetype" starts at offset 30 with its content right behind.
  const std::string epub = std::string("PK\x03\x04", 4) + std::string(26, '\0') + "mimetypeapplication/epub+zip";
  // Bodies with NUL bytes state their length, as a plain literal would end at the first one. The
  // HTML cases show that leading white space is skipped and letter case ignored. nullopt means
  // that no signature fits, which leaves the choice to the extension.
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"\x89PNG\r\n\x1a\n....", "image/png"},
      {"\xFF\xD8\xFF\xE0....", "image/jpeg"},
      {std::string("wOF2\0\1\0\0....", 12), "application/font-woff"},
      {std::string("wOFF\0\1\0\0....", 12), "application/font-woff"},
      {std::string("\0\1\0\0\0\x0f\0\x80", 8), "application/font-sfnt"},
      {epub, "application/epub+zip"},  // before plain ZIP
      {std::string("PK\x03\x04", 4) + std::string(40, 'x'), "application/zip"},
      {"<!DOCTYPE html><html>", "text/html"},
      {"\n\t  <!doctype HTML>", "text/html"},
      {"<html lang=\"en\">", "text/html"},
      {"<p>hello</p>", "text/html"},
      {"<?xml version=\"1.0\"?>", "text/xml"},
      {"#!/bin/sh\n", "text/x-shellscript"},
      {"GIF89a....", "image/gif"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"%PDF-1.7", "application/pdf"},
      {std::string("\0asm\1\0\0\0", 8), "application/wasm"},
      // Scripts, style sheets, JSON and plain text have no signature.
      {"export const a = 1;", std::nullopt},
      {":root { --bg: #000; }", std::nullopt},
      {"{\"v\":\"5.7.4\"}", std::nullopt},
      {"<pre", std::nullopt},                                  // a tag needs a space or ">" after it
      {"BMW drivers\n" + std::string(20, ' '), std::nullopt},  // "BM" without a bitmap header
      {"\r\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [body, type] : cases) EXPECT_EQ(sniff_content_type(bytes(body)), type) << body;
}

TEST(ContentType, FallsBackToTheExtension) {
  // text/html is the answer when the extension is unknown or absent, as for "library/book/42". It
  // also stands for .woff2, whose files are recognised by their signature first.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/a.bin", "application/octet-stream"},
      {"/a.css", "text/css"},
      {"/a.less", "text/css"},
      {"/a.sass", "text/css"},
      {"/a.styl", "text/css"},
      {"/a.csv", "text/csv"},
      {"/a.html", "text/html"},
      {"/a.ico", "image/vnd.microsoft.icon"},
      {"/a.js", "text/javascript"},
      {"/a.mjs", "text/javascript"},
      {"/a.json", "application/json"},
      {"/a.jsonld", "application/ld+json"},
      {"/a.mp4", "video/mp4"},
      {"/a.rtf", "application/rtf"},
      {"/a.svg", "image/svg+xml"},
      {"/a.txt", "text/plain"},
      {"/a.woff2", "text/html"},
      {"/fonts/.gitkeep", "text/html"},
      {"library/book/42", "text/html"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(type_for_extension(path), type) << path;
}

TEST(ContentType, TheSignatureWinsExceptForSvg) {
  const std::string_view png = "\x89PNG\r\n\x1a\n";
  EXPECT_EQ(content_type_for(bytes(png), "/wallpaper.jpeg"), "image/png");
  // The body alone would be sniffed as text/html, so this shows the .svg path overruling a
  // signature that was found.
  EXPECT_EQ(content_type_for(bytes("<html >"), "/icon.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for(bytes("<svg xmlns=\"\"/>"), "/icon.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for(bytes("const a = 1;"), "/x.js"), "text/javascript");
  // Neither step knows this file: two line-end bytes have no signature and the name has no known
  // extension, so the default remains.
  EXPECT_EQ(content_type_for(bytes("\r\n"), "/fonts/.gitkeep"), "text/html");
}

}  // namespace
}  // namespace ovrel::config
