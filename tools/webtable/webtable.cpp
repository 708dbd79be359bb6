// Build step: turns a web build output folder into a compiled-in perfect-hash table of
// brotli-compressed files plus the policy hashes of scripts and inline page scripts.
//
//   webtable <dist-folder> <out.cpp> <out.bin> <function-name>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "webhost/webfiles.h"

namespace fs = std::filesystem;

namespace {

struct File {
  std::string key;
  std::string data;
  std::string packed;
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string compress(const std::string& data) {
  std::size_t cap = BrotliEncoderMaxCompressedSize(data.size());
  if (cap == 0) cap = data.size() + 1024;
  std::string out(cap, '\0');
  std::size_t size = cap;
  if (!BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    std::cerr << "webtable: brotli failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string sha256_source(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// Contents of <script> elements without a src attribute, in document order.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  std::size_t pos = 0;
  while ((pos = lower.find("<script", pos)) != std::string::npos) {
    std::size_t tag_end = lower.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string tag = lower.substr(pos, tag_end - pos);
    std::size_t close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool has_src = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
                   tag.find("\nsrc=") != std::string::npos;
    if (!has_src) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close + 1;
  }
  return out;
}

struct Placement {
  std::uint64_t seed;
  std::vector<std::uint32_t> disps;  // flattened pairs
  std::vector<std::size_t> slot_item;  // slot -> index into keys
};

Placement place(const std::vector<std::string>& keys) {
  const std::uint32_t n = static_cast<std::uint32_t>(keys.size());
  const std::uint32_t d = std::max<std::uint32_t>(1, (n + 4) / 5);
  std::mt19937_64 rng{0x5eed5eedULL};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    Placement p{rng(), std::vector<std::uint32_t>(2 * d, 0), std::vector<std::size_t>(n, SIZE_MAX)};
    std::vector<webhost::KeyHash> hashes;
    std::vector<std::vector<std::size_t>> buckets(d);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      hashes.push_back(webhost::key_hash(p.seed, keys[i]));
      buckets[hashes.back().g % d].push_back(i);
    }
    std::vector<std::uint32_t> order(d);
    for (std::uint32_t i = 0; i < d; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return buckets[a].size() > buckets[b].size(); });
    bool ok = true;
    std::vector<std::uint32_t> slots;
    for (std::uint32_t b : order) {
      if (buckets[b].empty()) continue;
      bool placed = false;
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          slots.clear();
          bool fits = true;
          for (std::size_t item : buckets[b]) {
            std::uint32_t s = webhost::slot_of(hashes[item], d1, d2, n);
            if (p.slot_item[s] != SIZE_MAX || std::find(slots.begin(), slots.end(), s) != slots.end()) {
              fits = false;
              break;
            }
            slots.push_back(s);
          }
          if (!fits) continue;
          for (std::size_t k = 0; k < slots.size(); ++k) p.slot_item[slots[k]] = buckets[b][k];
          p.disps[2 * b] = d1;
          p.disps[2 * b + 1] = d2;
          placed = true;
        }
      }
      if (!placed) {
        ok = false;
        break;
      }
    }
    if (ok) return p;
  }
  std::cerr << "webtable: could not place the keys\n";
  std::exit(1);
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: webtable <dist-folder> <out.cpp> <out.bin> <function-name>\n";
    return 2;
  }
  fs::path dist = argv[1];
  if (!fs::is_directory(dist)) {
    std::cerr << "webtable: " << dist << " is not a folder; build the web app first\n";
    return 1;
  }
  std::vector<File> files;
  for (auto& e : fs::recursive_directory_iterator(dist)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), dist).generic_string();
    files.push_back(File{"/" + rel, read_all(e.path()), {}});
  }
  std::sort(files.begin(), files.end(), [](auto& a, auto& b) { return a.key < b.key; });
  if (files.empty()) {
    std::cerr << "webtable: no files in " << dist << "\n";
    return 1;
  }
  for (auto& f : files) f.packed = compress(f.data);

  std::vector<std::string> global;
  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
  for (auto& f : files) {
    if (f.key.ends_with(".js") || f.key.ends_with(".mjs")) global.push_back(sha256_source(f.data));
    if (f.key.ends_with(".html")) {
      std::vector<std::string> hs;
      for (auto& s : inline_scripts(f.data)) hs.push_back(sha256_source(s));
      pages.emplace_back(f.key, hs);
    }
  }
  std::sort(global.begin(), global.end());

  std::vector<std::string> keys;
  for (auto& f : files) keys.push_back(f.key);
  Placement fp = place(keys);
  std::vector<std::string> page_keys;
  for (auto& p : pages) page_keys.push_back(p.first);
  Placement pp = page_keys.empty() ? Placement{0, {0, 0}, {}} : place(page_keys);

  // Blob: keys then values, in slot order.
  std::string blob;
  std::ostringstream entries;
  for (std::size_t slot = 0; slot < fp.slot_item.size(); ++slot) {
    const File& f = files[fp.slot_item[slot]];
    std::size_t ko = blob.size();
    blob += f.key;
    std::size_t vo = blob.size();
    blob += f.packed;
    entries << "  {" << ko << "u, " << f.key.size() << "u, " << vo << "u, " << f.packed.size() << "u},\n";
  }
  {
    std::ofstream out(argv[3], std::ios::binary);
    out.write(blob.data(), static_cast<std::streamsize>(blob.size()));
  }

  auto disps = [](const std::vector<std::uint32_t>& v) {
    std::ostringstream s;
    for (auto x : v) s << x << "u,";
    return s.str();
  };
  std::string name = argv[4];
  std::ostringstream cpp;
  cpp << "// Generated by tools/webtable; do not edit.\n"
      << "#include <cstdint>\n#include <span>\n#include \"webhost/webfiles.h\"\n\n"
      << "__asm__(\".section .rodata\\n.balign 16\\n" << name << "_blob:\\n.incbin \\\""
      << fs::absolute(argv[3]).string() << "\\\"\\n.byte 0\\n.previous\\n\");\n"
      << "extern \"C\" const std::uint8_t " << name << "_blob[] __asm__(\"" << name << "_blob\");\n\n"
      << "namespace {\nstruct Entry { std::uint32_t ko, kl, vo, vl; };\n"
      << "const std::uint32_t kDisp[] = {" << disps(fp.disps) << "};\n"
      << "const Entry kEntries[] = {\n" << entries.str() << "};\n"
      << "const std::uint32_t kPageDisp[] = {" << disps(pp.disps) << "};\n"
      << "struct Page { const char* key; std::uint32_t first, count; };\n"
      << "const char* const kPageHashes[] = {";
  std::vector<std::string> page_entries;
  std::size_t hash_index = 0;
  for (std::size_t slot = 0; slot < pp.slot_item.size(); ++slot) {
    auto& pg = pages[pp.slot_item[slot]];
    for (auto& h : pg.second) cpp << c_string(h) << ", ";
    page_entries.push_back("  {" + c_string(pg.first) + ", " + std::to_string(hash_index) + "u, " +
                           std::to_string(pg.second.size()) + "u},\n");
    hash_index += pg.second.size();
  }
  cpp << "nullptr};\nconst Page kPages[] = {\n";
  for (auto& e : page_entries) cpp << e;
  if (page_entries.empty()) cpp << "  {\"\", 0u, 0u},\n";
  cpp << "};\nconst char* const kGlobal[] = {";
  for (auto& g : global) cpp << c_string(g) << ",\n";
  cpp << "nullptr};\n\n"
      << "std::string_view file_key(const void*, std::uint32_t s) {\n"
      << "  return {reinterpret_cast<const char*>(" << name << "_blob) + kEntries[s].ko, kEntries[s].kl};\n}\n"
      << "std::span<const std::uint8_t> file_value(const void*, std::uint32_t s) {\n"
      << "  return {" << name << "_blob + kEntries[s].vo, kEntries[s].vl};\n}\n"
      << "std::string_view page_key(const void*, std::uint32_t s) { return kPages[s].key; }\n"
      << "std::vector<webhost::PolicyHash> page_hashes(const void*, std::uint32_t s) {\n"
      << "  std::vector<webhost::PolicyHash> out;\n"
      << "  for (std::uint32_t i = 0; i < kPages[s].count; ++i)\n"
      << "    out.push_back({webhost::PolicyHash::Kind::Script, kPageHashes[kPages[s].first + i]});\n"
      << "  return out;\n}\n}  // namespace\n\n"
      << "const webhost::WebFileTable& " << name << "() {\n"
      << "  static const webhost::WebFileTable table = [] {\n"
      << "    webhost::WebFileTable t;\n"
      << "    t.files = {" << fp.seed << "ull, std::span<const std::uint32_t>(kDisp), " << files.size()
      << "u, file_key, nullptr};\n"
      << "    t.value_at = file_value;\n"
      << "    for (const char* const* g = kGlobal; *g; ++g) t.global_hashes.push_back({webhost::PolicyHash::Kind::Script, *g});\n"
      << "    t.pages = {" << pp.seed << "ull, std::span<const std::uint32_t>(kPageDisp), " << pages.size()
      << "u, page_key, nullptr};\n"
      << "    t.page_hashes_at = page_hashes;\n"
      << "    return t;\n  }();\n  return table;\n}\n";
  std::string text = cpp.str();
  // Only rewrite when changed, so unchanged web files don't recompile.
  if (!fs::exists(argv[2]) || read_all(argv[2]) != text) {
    std::ofstream out(argv[2], std::ios::binary);
    out << text;
  }
  std::size_t total = 0, packed = 0;
  for (auto& f : files) total += f.data.size(), packed += f.packed.size();
  std::cout << "webtable: " << files.size() << " files, " << total << " bytes stored in " << packed << "\n";
  return 0;
}
