// The perfect hash of the asset table. The generator builds it when the shell is built and the shell only
// evaluates it, so looking up a path costs one hash of the path and one comparison, and nothing is built at
// start-up. Header-only because the generator, which runs before the asset library exists, needs the same
// hash function as the lookup.
//
// The scheme is "hash and displace": a seeded 64-bit hash of the key gives a bucket and two values f1, f2;
// each bucket has a displacement pair (d1, d2) chosen at build time so that (f1 + d1 * f2 + d2) mod n sends
// every key of every bucket to a slot of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorval::assets {

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;
};

// Average number of keys per bucket: five keeps the displacement table small and the search fast.
inline constexpr std::size_t kKeysPerBucket = 5;

constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

struct KeyHash {
  std::uint32_t bucket_hash;
  std::uint32_t f1;
  std::uint32_t f2;
};

// FNV-1a over the key's bytes, started from the seed and finished with a strong mix.
constexpr KeyHash hash_key(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix64(seed);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  std::uint64_t a = mix64(h);
  std::uint64_t b = mix64(a ^ 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
}

constexpr std::size_t slot_of(const KeyHash& h, Displacement d, std::size_t slots) {
  return static_cast<std::size_t>((std::uint64_t{h.f1} + std::uint64_t{d.d1} * h.f2 + d.d2) % slots);
}

// The slot a key would occupy, given the table's seed and displacements. The caller compares the key found
// there, since any text maps to some slot.
constexpr std::optional<std::size_t> perfect_slot(std::string_view key, std::uint64_t seed,
                                                  const Displacement* displacements, std::size_t buckets,
                                                  std::size_t slots) {
  if (slots == 0 || buckets == 0) return std::nullopt;
  KeyHash h = hash_key(key, seed);
  return slot_of(h, displacements[h.bucket_hash % buckets], slots);
}

struct PerfectHash {
  std::uint64_t seed = 0;
  std::vector<Displacement> displacements;
  std::vector<std::size_t> slot_of_key;  // for each input key (by position), its slot
};

// Builds the perfect hash of distinct keys. Tries seeds in a fixed order, so the same keys always give the
// same table; with five keys per bucket the first seed nearly always succeeds.
inline PerfectHash build_perfect_hash(const std::vector<std::string_view>& keys) {
  const std::size_t n = keys.size();
  const std::size_t bucket_count = n == 0 ? 0 : (n + kKeysPerBucket - 1) / kKeysPerBucket;
  for (std::uint64_t seed = 0x51ed270b27e1c0a5ULL;; seed = mix64(seed + 1)) {
    std::vector<KeyHash> hashes;
    hashes.reserve(n);
    for (auto key : keys) hashes.push_back(hash_key(key, seed));
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].bucket_hash % bucket_count].push_back(i);
    std::vector<std::size_t> order(bucket_count);
    for (std::size_t b = 0; b < bucket_count; ++b) order[b] = b;
    // Largest buckets first, while most slots are still free.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

    PerfectHash result{seed, std::vector<Displacement>(bucket_count), std::vector<std::size_t>(n)};
    std::vector<bool> taken(n, false);
    bool all_placed = true;
    for (std::size_t b : order) {
      const auto& members = buckets[b];
      if (members.empty()) continue;
      bool placed = false;
      for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
        for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
          Displacement d{d1, d2};
          std::vector<std::size_t> chosen;
          for (std::size_t i : members) {
            std::size_t slot = slot_of(hashes[i], d, n);
            if (taken[slot] || std::find(chosen.begin(), chosen.end(), slot) != chosen.end()) break;
            chosen.push_back(slot);
          }
          if (chosen.size() != members.size()) continue;
          for (std::size_t k = 0; k < members.size(); ++k) {
            taken[chosen[k]] = true;
            result.slot_of_key[members[k]] = chosen[k];
          }
          result.displacements[b] = d;
          placed = true;
        }
      }
      if (!placed) {
        all_placed = false;
        break;
      }
    }
    if (all_placed) return result;
  }
}

}  // namespace quorval::assets
