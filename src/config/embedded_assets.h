// The page files compiled into the executable, each stored Brotli-compressed.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace pliantora {

struct EmbeddedAsset {
  std::string_view key;   ///< path without its leading "/", e.g. "assets/index-abc.js"
  std::string_view mime;  ///< content type sent with it
  const unsigned char* data;
  std::size_t size;
  std::size_t decoded_size;
};

/// Hash sources of one HTML file's inline scripts.
struct InlineScriptHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

struct EmbeddedAssets {
  std::span<const EmbeddedAsset> files;  ///< sorted by key
  /// "'sha256-…'" of every script file, uncompressed.
  std::span<const std::string_view> script_hashes;
  std::span<const InlineScriptHashes> inline_hashes;
};

/// The table generated from the page build (defined in the generated source).
const EmbeddedAssets& embedded_assets();

/// The asset that answers a request path: the path without its leading "/" (empty means
/// "index.html"), then that + ".html", that + "/index.html", and last "index.html" itself.
const EmbeddedAsset* find_asset(const EmbeddedAssets& assets, std::string_view path);

/// The file's bytes, decompressed.
Result<std::string> decode_asset(const EmbeddedAsset& asset);

/// Inline-script hash sources of the HTML file `key` (none when it has no inline script).
std::span<const std::string_view> inline_hashes_of(const EmbeddedAssets& assets, std::string_view key);

}  // namespace pliantora
