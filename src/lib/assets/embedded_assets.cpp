/*
 * Decodes the compiled-in Brotli streams of a web asset table on demand and serves them through
 * the platform's asset provider interface. get finds a key through the table's perfect hash,
 * slices its compressed block out of the blob and passes it to decode_stream, which requires the
 * output to be exactly the recorded raw size. Any decoding failure reaches the caller of get only
 * as an absent asset. list hands out the compressed blocks untouched, and csp_hashes joins the
 * table-wide script hashes with those of one page.
 */
#include "lib/assets/embedded_assets.hpp"

#include <brotli/decode.h>

#include <new>
#include <string>

#include "platform/util/fmt.hpp"

namespace quorval::assets {
namespace {

constexpr std::string_view kStreamInvalid = "the Brotli stream is invalid: {}";
constexpr std::string_view kStreamSize = "the Brotli stream yields {} bytes, not {}";
constexpr std::string_view kStreamTruncated = "the Brotli stream ends early";

using DecoderPtr = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;

}  // namespace

Result<std::vector<std::uint8_t>> decode_stream(std::span<const std::uint8_t> stream, std::uint64_t raw_size) {
  // A fresh decoder per call, destroyed by the unique_ptr on every return path; a null instance
  // can only mean allocation failed, so it is thrown as bad_alloc rather than returned as an
  // error.
  DecoderPtr decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) throw std::bad_alloc();
  // The buffer is sized up front so that a single call can decode the whole stream into it;
  // out_left then counts the bytes the stream did not fill.
  std::vector<std::uint8_t> out(raw_size);
  // One more byte of room than expected, so a stream that would yield more than the table says is told
  // apart from one that fits exactly.
  std::uint8_t spare = 0;
  std::size_t in_left = stream.size();
  const std::uint8_t* in = stream.data();
  std::size_t out_left = out.size();
  std::uint8_t* next_out = out.data();
  BrotliDecoderResult r = BrotliDecoderDecompressStream(decoder.get(), &in_left, &in, &out_left, &next_out, nullptr);
  // The buffer filled before the stream ended. For raw_size 10 and a stream of 11 bytes, the first
  // call writes 10 and asks for more, the second writes the 11th into spare, and one drops to 0,
  // giving "yields more than 10 bytes, not 10".
  if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t one = 1;
    std::uint8_t* spare_out = &spare;
    r = BrotliDecoderDecompressStream(decoder.get(), &in_left, &in, &one, &spare_out, nullptr);
    if (r != BROTLI_DECODER_RESULT_ERROR && one == 0)
      return err(format(kStreamSize, "more than " + std::to_string(raw_size), std::to_string(raw_size)));
  }
  if (r == BROTLI_DECODER_RESULT_ERROR)
    return err(format(kStreamInvalid, BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()))));
  // Only NEEDS_MORE_INPUT can remain here: the input ran out before the stream's end mark.
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return err(std::string(kStreamTruncated));
  // Bytes after the end of the stream mean the block is not one complete stream.
  if (in_left != 0) return err(format(kStreamInvalid, "data after the end of the stream"));
  // The stream ended with room left: for raw_size 10 and 7 bytes written, out_left is 3 and the
  // text says "yields 7 bytes, not 10".
  if (out_left != 0)
    return err(format(kStreamSize, std::to_string(raw_size - out_left), std::to_string(raw_size)));
  return out;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
  const AssetEntry* entry = table_.find(key);
  if (!entry) return std::nullopt;
  auto bytes = decode_stream(table_.block(*entry), entry->raw_size);
  // The error text is dropped, so a corrupt block looks the same to the caller as an unknown key.
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

// The blocks stay compressed and come in the table's slot order.
std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> EmbeddedAssets::list() const {
  std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> all;
  all.reserve(table_.entries.size());
  for (const auto& entry : table_.entries) all.emplace_back(entry.key, table_.block(entry));
  return all;
}

std::vector<std::string> EmbeddedAssets::csp_hashes(std::string_view page_key) const {
  // Table-wide sources first, then the page's own; a key that is no page adds nothing.
  std::vector<std::string> sources(table_.script_hashes.begin(), table_.script_hashes.end());
  for (auto h : table_.page_script_hashes(page_key)) sources.emplace_back(h);
  return sources;
}

}  // namespace quorval::assets
