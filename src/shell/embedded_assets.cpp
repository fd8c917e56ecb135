/*
 * Turns a request path into the bytes and media type of a front-end file kept in memory as a
 * brotli stream. resolve_asset hands the table lookup to resolve_asset_in, which percent-decodes
 * the path, tries up to four keys in turn and, at the first hit, picks the media type from content
 * and path. The lookup is a binary search followed by decompression, and no state is kept between
 * calls. A missing key and a stream that does not decode both arrive as nullopt, so the resolver
 * moves on to the next candidate in either case.
 */
#include "shell/embedded_assets.h"

#include <brotli/decode.h>

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace belvarin::assets {
namespace {

constexpr std::size_t kBufferBytes = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

bool starts_with_bytes(std::string_view content, std::string_view prefix, std::size_t offset = 0) {
  // The size test must come first: substr throws when offset lies beyond the end of a short
  // content.
  return content.size() >= offset + prefix.size() && content.substr(offset, prefix.size()) == prefix;
}

// HTML text as browsers sniff it: after leading white space, one of the
// usual opening tags in any letter case, then a blank or ">".
bool looks_like_html(std::string_view content) {
  static constexpr std::array<std::string_view, 17> kOpeners = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",    "<BODY",   "<BR",   "<P",   "<!--"};
  std::size_t i = 0;
  while (i < content.size() && (content[i] == ' ' || content[i] == '\t' || content[i] == '\n' ||
                                content[i] == '\f' || content[i] == '\r')) {
    ++i;
  }
  const std::string_view rest = content.substr(i);
  for (std::string_view opener : kOpeners) {
    // Content that ends right after the opener is no match, because the byte behind it is read
    // below.
    if (rest.size() <= opener.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < opener.size() && same; ++k) {
      // Only the content is upper-cased, so the letters in kOpeners must be capitals. The cast
      // keeps bytes above 0x7F from reaching toupper as negative values.
      same = std::toupper(static_cast<unsigned char>(rest[k])) == static_cast<unsigned char>(opener[k]);
    }
    // The closing byte keeps "<B" from matching "<BUTTON>", and "<!--" counts only when a blank or
    // ">" follows directly.
    if (same && (rest[opener.size()] == ' ' || rest[opener.size()] == '>')) return true;
  }
  return false;
}

// File signatures: pictures, fonts, archives, audio, video, documents and
// executables. Nothing here answers text/plain.
std::optional<std::string> sniff(std::string_view c) {
  using namespace std::string_view_literals;
  if (starts_with_bytes(c, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with_bytes(c, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts_with_bytes(c, "GIF87a"sv) || starts_with_bytes(c, "GIF89a"sv)) return "image/gif";
  // RIFF files share their first four bytes; the format name stands at offset 8, behind the length
  // field.
  if (starts_with_bytes(c, "RIFF"sv) && starts_with_bytes(c, "WEBP"sv, 8)) return "image/webp";
  if (starts_with_bytes(c, "RIFF"sv) && starts_with_bytes(c, "WAVE"sv, 8)) return "audio/x-wav";
  if (starts_with_bytes(c, "RIFF"sv) && starts_with_bytes(c, "AVI "sv, 8)) return "video/x-msvideo";
  if (starts_with_bytes(c, "BM"sv) && c.size() > 14) return "image/bmp";
  // The sv suffix keeps the zero bytes in the literal. As a plain C string this prefix would be
  // empty and match every content.
  if (starts_with_bytes(c, "\x00\x00\x01\x00"sv)) return "image/x-icon";
  if (starts_with_bytes(c, "II*\x00"sv) || starts_with_bytes(c, "MM\x00*"sv)) return "image/tiff";
  if (starts_with_bytes(c, "wOFF"sv) || starts_with_bytes(c, "wOF2"sv)) return "application/font-woff";
  if (starts_with_bytes(c, "\x00\x01\x00\x00\x00"sv) || starts_with_bytes(c, "OTTO"sv)) return "application/font-sfnt";
  if (starts_with_bytes(c, "PK\x03\x04"sv)) return "application/zip";
  if (starts_with_bytes(c, "\x1f\x8b"sv)) return "application/gzip";
  // The literal is split because a hex escape takes every hex digit that follows, and the "7"
  // would become part of it. The "asm" and "ELF" signatures are split for the same reason.
  if (starts_with_bytes(c, "\xfd" "7zXZ\x00"sv)) return "application/x-xz";
  if (starts_with_bytes(c, "7z\xbc\xaf\x27\x1c"sv)) return "application/x-7z-compressed";
  if (starts_with_bytes(c, "%PDF-"sv)) return "application/pdf";
  if (starts_with_bytes(c, "\x00" "asm"sv)) return "application/wasm";
  if (starts_with_bytes(c, "ftyp"sv, 4)) return "video/mp4";
  if (starts_with_bytes(c, "\x1a\x45\xdf\xa3"sv)) return "video/webm";
  if (starts_with_bytes(c, "ID3"sv)) return "audio/mpeg";
  if (starts_with_bytes(c, "OggS"sv)) return "audio/ogg";
  if (starts_with_bytes(c, "fLaC"sv)) return "audio/x-flac";
  if (starts_with_bytes(c, "MZ"sv)) return "application/vnd.microsoft.portable-executable";
  if (starts_with_bytes(c, "\x7f" "ELF"sv)) return "application/x-executable";
  if (looks_like_html(c)) return "text/html";
  return std::nullopt;
}

// Compares case-sensitively. A path without a dot is taken whole as its ending, so "settings"
// matches nothing and gets the text/html default, which suits page routes.
std::string by_ending(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ending = dot == std::string_view::npos ? path : path.substr(dot + 1);
  if (ending == "bin") return "application/octet-stream";
  if (ending == "css" || ending == "less" || ending == "sass" || ending == "styl") return "text/css";
  if (ending == "csv") return "text/csv";
  if (ending == "html") return "text/html";
  if (ending == "ico") return "image/vnd.microsoft.icon";
  if (ending == "js" || ending == "mjs") return "text/javascript";
  if (ending == "json") return "application/json";
  if (ending == "jsonld") return "application/ld+json";
  if (ending == "mp4") return "video/mp4";
  if (ending == "rtf") return "application/rtf";
  if (ending == "svg") return "image/svg+xml";
  if (ending == "txt") return "text/plain";
  return "text/html";
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; byte sequences that are not UTF-8 become U+FFFD.
std::string percent_decode(std::string_view in) {
  std::string raw;
  raw.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // An escape counts only when both digits are present; "%2" at the end or "%zz" stays as
    // written. Decoding is a single pass, so "%252e" gives "%2e" and not ".".
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(in[i + 1]);
      const int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        raw.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    raw.push_back(in[i]);
  }
  return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())).toUtf8().toStdString();
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

const EmbeddedAsset* find_entry(std::string_view key) {
  const auto table = embeddedAssets();
  // Relies on the table's bytewise order. lower_bound answers the first path not less than the
  // key, which may be a different one, hence the equality test after it. An entry with null data
  // counts as absent.
  auto it = std::lower_bound(table.begin(), table.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return std::string_view(a.path) < k; });
  if (it == table.end() || std::string_view(it->path) != key || it->data == nullptr) return nullptr;
  return &*it;
}

std::optional<std::string> find_asset(std::string_view key) {
  const EmbeddedAsset* entry = find_entry(key);
  if (entry == nullptr) return std::nullopt;
  return decompress(*entry);
}

std::optional<std::string> decompress(const EmbeddedAsset& asset) {
  return decompress(std::string_view(reinterpret_cast<const char*>(asset.data), asset.size));
}

// Feeds the decoder slices of at most 4096 bytes and collects its output in a buffer of the same
// size, so the raw size need not be known. A 10000-byte stream goes in as 4096, 4096 and 1808
// bytes.
std::optional<std::string> decompress(std::string_view brotli) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(brotli.size());
  std::array<uint8_t, kBufferBytes> outBuffer{};
  std::size_t offset = 0;
  std::size_t availIn = 0;
  const uint8_t* nextIn = nullptr;
  for (;;) {
    // Refill only once the last slice is used up: the decoder may stop for lack of output room
    // with input left, and nextIn must then stay where it is.
    if (availIn == 0 && offset < brotli.size()) {
      availIn = std::min(kBufferBytes, brotli.size() - offset);
      nextIn = reinterpret_cast<const uint8_t*>(brotli.data()) + offset;
      offset += availIn;
    }
    std::size_t availOut = outBuffer.size();
    uint8_t* nextOut = outBuffer.data();
    const auto rc = BrotliDecoderDecompressStream(state.get(), &availIn, &nextIn, &availOut, &nextOut, nullptr);
    // availOut now holds the unused room, so the difference is what this round produced.
    out.append(reinterpret_cast<const char*>(outBuffer.data()), outBuffer.size() - availOut);
    if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is not one stream.
      if (availIn != 0 || offset != brotli.size()) return std::nullopt;
      return out;
    }
    if (rc == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // The decoder wants more but nothing is left: the stream is truncated or empty. Without this
    // exit the loop would never end.
    if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && availIn == 0 && offset >= brotli.size()) return std::nullopt;
  }
}

// Backslashes separate parts too, so "a//./b\c" gives "/a/b/c". A path without a usable part gives
// "/".
std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key.append(part);
    }
    start = end + 1;
  }
  return key.empty() ? std::string("/") : key;
}

std::string media_type(std::string_view requestPath, std::string_view content) {
  // SVG is text and may open with a comment; "<!-- " would be sniffed as text/html.
  if (!ends_with(requestPath, ".svg")) {
    if (auto sniffed = sniff(content); sniffed && *sniffed != "text/plain") return *sniffed;
  }
  return by_ending(requestPath);
}

std::variant<ResolvedAsset, std::string> resolve_asset(std::string_view requestPath, const AssetLog& log) {
  return resolve_asset_in([](std::string_view key) { return find_asset(key); }, requestPath, log);
}

std::variant<ResolvedAsset, std::string> resolve_asset_in(const AssetSource& source, std::string_view requestPath,
                                                          const AssetLog& log) {
  std::string_view trimmed = requestPath;
  if (ends_with(trimmed, "/")) trimmed.remove_suffix(1);
  // Decoding precedes the key building, so an encoded slash separates parts like a plain one:
  // "a%2Fb" looks up "/a/b".
  std::string path = percent_decode(trimmed);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // For "docs" the keys are "/docs", "/docs.html", "/docs/index.html" and "/index.html". The exact
  // file must come first, and the last one lets the application's own page answer unknown routes.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  const char* fallbackNames[] = {".html", "/index.html", "index.html"};
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    const std::string key = asset_key(candidates[i]);
    std::optional<std::string> content = source(key);
    if (!content) {
      // The last candidate has no fallback; the bound also keeps i inside fallbackNames, which is
      // one entry shorter.
      if (log && i + 1 < std::size(candidates)) {
        log(false, "asset " + path + " not found; fallback to " + path + fallbackNames[i]);
      }
      continue;
    }
    ResolvedAsset asset;
    // Tests the key that was found, not the requested path, so a page served for "docs" is
    // covered. Other files keep their exact bytes.
    if (ends_with(key, ".html")) {
      // Pages go to the web view as UTF-8 text.
      content = QString::fromUtf8(content->data(), static_cast<qsizetype>(content->size())).toUtf8().toStdString();
    }
    // Gets the requested path, not the key. When "app.js" falls back to a page that opens with a
    // doctype, the signature still makes it text/html.
    asset.mimeType = media_type(path, *content);
    asset.bytes = std::move(*content);
    return asset;
  }
  if (log) log(true, "asset not found: " + path);
  return "asset not found: " + path;
}

}  // namespace belvarin::assets
