#pragma once
// The front-end build, compiled into the executable: every file one brotli
// stream keyed by its "/path". Nothing is read from disk at run time. The web
// views and the browser-access service both answer requests through
// resolve_asset.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace belvarin::assets {

struct EmbeddedAsset {
  const char* path;
  const unsigned char* data;  // one complete brotli stream
  std::size_t size;
  std::size_t rawSize;
};

// Sorted by path (bytewise). Generated at build time.
std::span<const EmbeddedAsset> embeddedAssets();

// The table entry stored under exactly `key`, or null.
const EmbeddedAsset* find_entry(std::string_view key);

// The uncompressed content stored under exactly `key`; nothing when the key is
// not in the table or its stream does not decode. Decodes afresh every time.
std::optional<std::string> find_asset(std::string_view key);

// The file's bytes; nullopt when the stored stream is corrupt or truncated.
std::optional<std::string> decompress(const EmbeddedAsset& asset);
// The same for any stored stream (the table's entries, or a test's bytes).
std::optional<std::string> decompress(std::string_view brotli);

struct ResolvedAsset {
  std::string bytes;
  std::string mimeType;
  std::optional<std::string> csp;  // no policy is configured: always absent
};

// Receives the resolution's log records: debug for each fallback, error when
// nothing was found. Empty means no logging.
using AssetLog = std::function<void(bool isError, const std::string& message)>;

// Resolves a request path (the part of the URL after the origin, still
// percent-encoded, without query or fragment) with the fallbacks of a
// history-routed single-page application. On failure answers the error text
// "asset not found: <path>".
std::variant<ResolvedAsset, std::string> resolve_asset(std::string_view requestPath, const AssetLog& log = {});

// The same resolution over any key-to-content lookup (the table's is find_asset).
using AssetSource = std::function<std::optional<std::string>(std::string_view key)>;
std::variant<ResolvedAsset, std::string> resolve_asset_in(const AssetSource& source, std::string_view requestPath,
                                                          const AssetLog& log = {});

// The media type of `content` requested as `requestPath` (without its leading
// "/"): known signatures first, SVG excepted, then the path's ending.
std::string media_type(std::string_view requestPath, std::string_view content);

// The key that a request path names: "/"-joined parts without empty and "."
// parts; ".." is kept as it is, never resolved.
std::string asset_key(std::string_view path);

}  // namespace belvarin::assets
