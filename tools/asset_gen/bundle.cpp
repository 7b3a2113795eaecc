#include "bundle.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "html_scripts.hpp"
#include "lib/assets/perfect_hash.hpp"
#include "platform/util/fmt.hpp"

namespace quorval::asset_gen {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNotAFolder = "the front-end folder {} does not exist or is not a folder";
constexpr std::string_view kNoPage = "the front-end folder {} has no index.html";
constexpr std::string_view kReadFailed = "could not read {}";
constexpr std::string_view kWriteFailed = "could not write {}";
constexpr std::string_view kScanFailed = "could not list {}: {}";
constexpr std::string_view kBadName = "the table name {} must consist of letters, digits and \"_\"";

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return err(format(kReadFailed, path.string()));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return err(format(kReadFailed, path.string()));
  return bytes;
}

// Writes the file unless it already holds exactly these bytes, through a temporary file and a rename so a
// broken build never leaves half a file behind.
Result<void> write_if_changed(const fs::path& path, std::string_view bytes) {
  if (auto old = read_file(path); old.ok() && *old == bytes) return ok();
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) return err(format(kWriteFailed, tmp.string()));
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return err(format(kWriteFailed, path.string()));
  return ok();
}

BrotliEncoderMode mode_for(std::string_view key) {
  for (std::string_view ext : {".html", ".js", ".mjs", ".css", ".map", ".json", ".svg", ".txt"})
    if (key.ends_with(ext)) return BROTLI_MODE_TEXT;
  if (key.ends_with(".woff2") || key.ends_with(".woff")) return BROTLI_MODE_FONT;
  return BROTLI_MODE_GENERIC;
}

// A C++ string literal of arbitrary bytes: printable ASCII as it is, everything else as a three-digit octal
// escape (octal escapes stop after three digits, unlike hex escapes).
std::string cpp_literal(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  out.push_back('"');
  return out;
}

// The path for the assembler's .incbin directive, inside double quotes.
std::string asm_string(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// A depfile path: spaces, "#" and "$" escaped as Make and Ninja read them.
std::string dep_path(const fs::path& path) {
  std::string out;
  for (char c : path.string()) {
    if (c == ' ' || c == '#' || c == '\\') out.push_back('\\');
    if (c == '$') out.push_back('$');
    out.push_back(c);
  }
  return out;
}

bool valid_name(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

struct Compressed {
  std::string raw;
  std::vector<std::uint8_t> stream;
};

// Compresses every file, largest first, on `jobs` threads. The first read failure wins.
Result<std::vector<Compressed>> compress_all(const std::vector<SourceFile>& files, int quality, unsigned jobs) {
  std::vector<Compressed> out(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) out[i].raw = QV_TRY(read_file(files[i].path));
  std::vector<std::size_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return out[a].raw.size() > out[b].raw.size(); });
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < order.size();) {
      std::size_t i = order[k];
      out[i].stream = compress(out[i].raw, quality, files[i].key);
    }
  };
  if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(1, files.size())));
  std::vector<std::jthread> threads;
  for (unsigned t = 1; t < jobs; ++t) threads.emplace_back(work);
  work();
  // Joined before `out` is moved into the result, which happens before locals are destroyed.
  threads.clear();
  return out;
}

std::string hash_array(std::string_view name, const std::vector<std::string>& hashes) {
  std::string out = "constexpr std::string_view " + std::string(name) + "[] = {\n";
  for (const auto& h : hashes) out += "    " + cpp_literal(h) + ",\n";
  return out + "};\n";
}

}  // namespace

Result<FolderScan> scan_folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return err(format(kNotAFolder, folder.string()));
  FolderScan scan;
  scan.folders.push_back(folder);
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto& entry = *it;
    if (entry.is_directory(ec)) {
      scan.folders.push_back(entry.path());
    } else if (entry.is_regular_file(ec)) {
      scan.files.push_back({"/" + entry.path().lexically_relative(folder).generic_string(), entry.path()});
    }
  }
  if (ec) return err(format(kScanFailed, folder.string(), ec.message()));
  std::sort(scan.files.begin(), scan.files.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
  return scan;
}

std::string script_hash_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

std::vector<std::uint8_t> compress(std::string_view bytes, int quality, std::string_view key) {
  std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> encoder(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), &BrotliEncoderDestroyInstance);
  if (!encoder) throw std::bad_alloc();
  BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, static_cast<std::uint32_t>(quality));
  BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_LGWIN, kWindowBits);
  BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_MODE, mode_for(key));
  BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_SIZE_HINT,
                            static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 1u << 30)));
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
  std::size_t in_left = bytes.size();
  const auto* in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t used = 0;
  while (true) {
    if (used == out.size()) out.resize(out.size() * 2);
    std::size_t out_left = out.size() - used;
    std::uint8_t* next_out = out.data() + used;
    if (!BrotliEncoderCompressStream(encoder.get(), BROTLI_OPERATION_FINISH, &in_left, &in, &out_left, &next_out,
                                     nullptr))
      throw std::runtime_error("the Brotli encoder failed");
    used = out.size() - out_left;
    if (BrotliEncoderIsFinished(encoder.get())) break;
  }
  out.resize(used);
  return out;
}

Result<void> generate(const Options& options) {
  if (!valid_name(options.name)) return err(format(kBadName, options.name));
  if (!valid_name(options.function)) return err(format(kBadName, options.function));
  FolderScan scan = QV_TRY(scan_folder(options.input));
  if (std::none_of(scan.files.begin(), scan.files.end(), [](const auto& f) { return f.key == "/index.html"; }))
    return err(format(kNoPage, options.input.string()));

  auto compressed = QV_TRY(compress_all(scan.files, options.quality, options.jobs));

  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
  std::string blob;
  std::vector<std::uint64_t> offsets;
  for (std::size_t i = 0; i < scan.files.size(); ++i) {
    const auto& key = scan.files[i].key;
    const auto& raw = compressed[i].raw;
    if (key.ends_with(".js")) script_hashes.push_back(script_hash_source(raw));
    if (key.ends_with(".html")) {
      std::vector<std::string> hashes;
      for (const auto& text : inline_scripts(raw)) hashes.push_back(script_hash_source(text));
      if (!hashes.empty()) pages.emplace_back(key, std::move(hashes));
    }
    offsets.push_back(blob.size());
    blob.append(compressed[i].stream.begin(), compressed[i].stream.end());
  }
  std::sort(script_hashes.begin(), script_hashes.end());

  std::vector<std::string_view> keys;
  for (const auto& f : scan.files) keys.push_back(f.key);
  assets::PerfectHash phf = assets::build_perfect_hash(keys);
  std::vector<std::size_t> key_in_slot(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) key_in_slot[phf.slot_of_key[i]] = i;

  std::error_code ec;
  fs::create_directories(options.output, ec);
  const fs::path blob_path = fs::absolute(options.output / (options.name + ".bin"));
  const fs::path index_path = options.output / (options.name + "_index.cpp");
  const std::string symbol = "quorval_assets_" + options.name + "_blob";

  std::ostringstream src;
  src << "// Generated by quorval_asset_gen from " << options.input.generic_string() << "; do not edit.\n"
      << "// " << keys.size() << " files, " << blob.size() << " compressed bytes.\n"
      << "#include \"lib/assets/web_asset_table.hpp\"\n\n"
      << "// The streams stay in a file of their own that the assembler includes, so the compiler never sees\n"
      << "// them as a source array. The byte after them gives an empty table a symbol of its own.\n"
      << "asm(\".pushsection .rodata." << symbol << ",\\\"a\\\",@progbits\\n\"\n"
      << "    \".balign 16\\n\"\n"
      << "    \".globl " << symbol << "\\n\"\n"
      << "    \".hidden " << symbol << "\\n\"\n"
      << "    \".type " << symbol << ", @object\\n\"\n"
      << "    \"" << symbol << ":\\n\"\n"
      << "    \".incbin \\\"" << asm_string(asm_string(blob_path.string())) << "\\\"\\n\"\n"
      << "    \".byte 0\\n\"\n"
      << "    \".size " << symbol << ", . - " << symbol << "\\n\"\n"
      << "    \".popsection\\n\");\n\n"
      << "extern \"C\" const std::uint8_t " << symbol << "[];\n\n"
      << "namespace quorval::assets {\nnamespace {\n\n";
  if (!keys.empty()) {
    src << "constexpr AssetEntry kEntries[] = {\n";
    for (std::size_t slot = 0; slot < keys.size(); ++slot) {
      std::size_t i = key_in_slot[slot];
      src << "    {" << cpp_literal(keys[i]) << ", " << offsets[i] << "u, " << compressed[i].stream.size() << "u, "
          << compressed[i].raw.size() << "u},\n";
    }
    src << "};\n";
    src << "constexpr Displacement kDisplacements[] = {\n";
    for (const auto& d : phf.displacements) src << "    {" << d.d1 << "u, " << d.d2 << "u},\n";
    src << "};\n";
  }
  if (!script_hashes.empty()) src << hash_array("kScriptHashes", script_hashes);
  for (std::size_t p = 0; p < pages.size(); ++p) src << hash_array("kPage" + std::to_string(p), pages[p].second);
  if (!pages.empty()) {
    src << "constexpr PageHashes kPages[] = {\n";
    for (std::size_t p = 0; p < pages.size(); ++p)
      src << "    {" << cpp_literal(pages[p].first) << ", kPage" << p << "},\n";
    src << "};\n";
  }
  src << "\nconstinit const WebAssetTable kTable{\n"
      << "    " << (keys.empty() ? "{}" : "kEntries") << ",\n"
      << "    " << symbol << ",\n"
      << "    " << phf.seed << "u,\n"
      << "    " << (keys.empty() ? "{}" : "kDisplacements") << ",\n"
      << "    " << (script_hashes.empty() ? "{}" : "kScriptHashes") << ",\n"
      << "    " << (pages.empty() ? "{}" : "kPages") << ",\n"
      << "};\n\n"
      << "}  // namespace\n\n"
      << "const WebAssetTable& " << options.function << "() { return kTable; }\n\n"
      << "}  // namespace quorval::assets\n";

  QV_TRY_VOID(write_if_changed(blob_path, blob));
  QV_TRY_VOID(write_if_changed(index_path, src.str()));
  if (!options.depfile.empty()) {
    std::string dep = dep_path(fs::absolute(index_path)) + ":";
    for (const auto& f : scan.files) dep += " \\\n  " + dep_path(fs::absolute(f.path));
    for (const auto& d : scan.folders) dep += " \\\n  " + dep_path(fs::absolute(d));
    QV_TRY_VOID(write_if_changed(options.depfile, dep + "\n"));
  }
  return ok();
}

}  // namespace quorval::asset_gen
