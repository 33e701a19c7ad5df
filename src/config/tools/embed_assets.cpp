// Build step: compresses every file of the page build with Brotli and writes the C++ source of the
// embedded asset table, with the SHA-256 hash sources of the script files and of inline scripts.
//   embed_assets <page dir> <output .cpp> [<extra dir> <key prefix>]...
// Extra folders (test pages) are added under their prefix, e.g. "e2e/worker.html".
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <exception>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string hash_source(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::string mime_of(const std::string& key) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  };
  auto dot = key.rfind('.');
  if (dot != std::string::npos) {
    std::string ext = key.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (auto it = types.find(ext); it != types.end()) return it->second;
  }
  return "application/octet-stream";
}

bool is_script(const std::string& key) { return key.ends_with(".js") || key.ends_with(".mjs"); }

// Contents of <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t at = 0;
  while ((at = lower.find("<script", at)) != std::string::npos) {
    std::size_t tag_end = lower.find('>', at);
    if (tag_end == std::string::npos) break;
    std::string tag = lower.substr(at, tag_end - at);
    std::size_t close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool has_src = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
                   tag.find("\nsrc=") != std::string::npos;
    if (!has_src) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    at = close;
  }
  return out;
}

std::string compress(const std::string& in) {
  std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
  if (size == 0) size = in.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                             reinterpret_cast<const std::uint8_t*>(in.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

// One string literal per line; octal escapes keep a following digit from joining the escape.
void write_bytes(std::ostream& o, const std::string& bytes) {
  std::size_t col = 0;
  o << "    \"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7F || c == '?') {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03o", c);
      o << esc;
      col += 4;
    } else {
      o << static_cast<char>(c);
      ++col;
    }
    if (col >= 120) {
      o << "\"\n    \"";
      col = 0;
    }
  }
  o << "\"";
}

std::string quoted(const std::string& s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o + "\"";
}

}  // namespace

int run(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::cerr << "usage: embed_assets <page dir> <output .cpp> [<extra dir> <key prefix>]...\n";
    return 2;
  }
  if (sodium_init() < 0) return 1;
  fs::path root = argv[1];
  if (!fs::exists(root / "index.html")) {
    std::cerr << "embed_assets: " << (root / "index.html") << " is missing; build the page first\n";
    return 1;
  }
  // key -> file
  std::map<std::string, fs::path> files;
  auto add_folder = [&files](const fs::path& dir, const std::string& prefix) {
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      std::string key = prefix + fs::relative(e.path(), dir).generic_string();
      if (!files.emplace(key, e.path()).second) {
        std::cerr << "embed_assets: two files for " << key << "\n";
        return false;
      }
    }
    return true;
  };
  if (!add_folder(root, "")) return 1;
  for (int i = 3; i + 1 < argc; i += 2) {
    std::string prefix = argv[i + 1];
    if (prefix.empty() || prefix.back() != '/') {
      std::cerr << "embed_assets: a key prefix must end in /\n";
      return 2;
    }
    if (!add_folder(argv[i], prefix)) return 1;
  }
  std::vector<std::string> keys;
  keys.reserve(files.size());
  for (const auto& [key, _] : files) keys.push_back(key);

  std::ostringstream o;
  o << "// Generated by embed_assets from the page build. Do not edit.\n"
    << "#include \"config/embedded_assets.h\"\n\nnamespace {\n\n";
  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> inline_hashes;
  std::vector<std::size_t> sizes, decoded;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::string raw = read_file(files[keys[i]]);
    if (is_script(keys[i])) script_hashes.push_back(hash_source(raw));
    if (keys[i].ends_with(".html")) {
      std::vector<std::string> hs;
      for (const auto& s : inline_scripts(raw)) hs.push_back(hash_source(s));
      if (!hs.empty()) inline_hashes.emplace_back(keys[i], hs);
    }
    std::string packed = compress(raw);
    sizes.push_back(packed.size());
    decoded.push_back(raw.size());
    o << "// " << keys[i] << "\nconstexpr unsigned char kFile" << i << "[" << packed.size() + 1 << "] =\n";
    write_bytes(o, packed);
    o << ";\n\n";
  }
  o << "constexpr pliantora::EmbeddedAsset kFiles[] = {\n";
  for (std::size_t i = 0; i < keys.size(); ++i)
    o << "    {" << quoted(keys[i]) << ", " << quoted(mime_of(keys[i])) << ", kFile" << i << ", " << sizes[i] << ", "
      << decoded[i] << "},\n";
  o << "};\n\n";
  o << "constexpr std::string_view kScriptHashes[] = {\n";
  for (const auto& h : script_hashes) o << "    " << quoted(h) << ",\n";
  if (script_hashes.empty()) o << "    \"\",\n";
  o << "};\n\n";
  for (std::size_t i = 0; i < inline_hashes.size(); ++i) {
    o << "constexpr std::string_view kInline" << i << "[] = {";
    for (const auto& h : inline_hashes[i].second) o << quoted(h) << ", ";
    o << "};\n";
  }
  o << "constexpr pliantora::InlineScriptHashes kInlineHashes[] = {\n";
  for (std::size_t i = 0; i < inline_hashes.size(); ++i)
    o << "    {" << quoted(inline_hashes[i].first) << ", kInline" << i << "},\n";
  if (inline_hashes.empty()) o << "    {\"\", {}},\n";
  o << "};\n\n}  // namespace\n\n"
    << "const pliantora::EmbeddedAssets& pliantora::embedded_assets() {\n"
    << "  static const EmbeddedAssets assets{kFiles, std::span(kScriptHashes, " << script_hashes.size()
    << "), std::span(kInlineHashes, " << inline_hashes.size() << ")};\n"
    << "  return assets;\n}\n";

  // Rewrite only on change, so an unchanged page does not recompile the host.
  std::string text = o.str();
  fs::path out = argv[2];
  if (fs::exists(out) && read_file(out) == text) return 0;
  std::ofstream(out, std::ios::binary) << text;
  return 0;
}

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "embed_assets: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "embed_assets: unknown failure\n";
  }
  return 1;
}
