// Turns the front-end build folder into a C++ source holding every file
// brotli-compressed, keyed by "/path", sorted for binary search.
// Usage: belvarin_embed_assets <dist folder> <output .cpp>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

static std::string compress(const std::string& raw) {
  size_t outSize = BrotliEncoderMaxCompressedSize(raw.size());
  if (outSize == 0) outSize = raw.size() + 1024;
  std::string out(outSize, '\0');
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const uint8_t*>(raw.data()), &outSize,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(outSize);
  return out;
}

static std::string cEscapePath(const std::string& s) {
  std::string o;
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') { o += '\\'; o += static_cast<char>(c); }
    else if (c < 0x20 || c >= 0x7f) { char b[8]; std::snprintf(b, sizeof b, "\\%03o", c); o += b; }
    else o += static_cast<char>(c);
  }
  return o;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: belvarin_embed_assets <dist> <out.cpp>\n";
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path outPath = argv[2];
  if (!fs::is_directory(dist)) {
    std::cerr << "front-end build folder missing: " << dist << "\n";
    return 1;
  }
  std::vector<std::pair<std::string, fs::path>> files;
  for (const auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    std::string rel = "/" + fs::relative(e.path(), dist).generic_string();
    files.emplace_back(rel, e.path());
  }
  std::sort(files.begin(), files.end());

  std::ostringstream out;
  out << "// Generated from the front-end build; do not edit.\n";
  out << "#include \"shell/embedded_assets.h\"\n\nnamespace belvarin::assets {\nnamespace {\n";
  size_t idx = 0;
  std::vector<size_t> rawSizes;
  for (const auto& [rel, path] : files) {
    const std::string raw = readAll(path);
    rawSizes.push_back(raw.size());
    const std::string br = compress(raw);
    out << "alignas(16) const unsigned char d" << idx << "[] = {";
    for (size_t i = 0; i < br.size(); ++i) {
      if (i % 24 == 0) out << "\n";
      out << static_cast<unsigned>(static_cast<unsigned char>(br[i])) << ",";
    }
    out << "};\n";
    ++idx;
  }
  out << "const EmbeddedAsset kTable[] = {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    out << "  {\"" << cEscapePath(files[i].first) << "\", d" << i << ", sizeof(d" << i << "), " << rawSizes[i]
        << "},\n";
  }
  if (files.empty()) out << "  {\"\", nullptr, 0, 0},\n";
  out << "};\n}  // namespace\n\n";
  out << "std::span<const EmbeddedAsset> embeddedAssets() { return {kTable, " << files.size() << "}; }\n";
  out << "}  // namespace belvarin::assets\n";

  const std::string text = out.str();
  // Rewrite only on change so an unchanged front-end does not recompile the table.
  if (fs::exists(outPath) && readAll(outPath) == text) return 0;
  std::ofstream o(outPath, std::ios::binary | std::ios::trunc);
  o << text;
  return o ? 0 : 1;
}
