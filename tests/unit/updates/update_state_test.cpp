/*
 * Tests download progress and the pending update record. `progress_mark` turns the bytes
 * downloaded into a whole percent of a known nonzero length, capped at 100, or into whole MiB when
 * there is no length or it is 0. `DownloadProgress` starts with `first_event`, and `add` returns
 * an event only when that mark changes, apart from the first chunk. `remember_offer` replaces the
 * stored entry with the offer, or clears it when nothing is offered, and keeps downloaded bytes
 * only for an identical version text.
 */
#include <gtest/gtest.h>

#include "updates/update_commands.hpp"

namespace quorval::test {

using namespace quorval::updates;
namespace {

// 1,048,576; it fits in an int before being widened.
constexpr std::uint64_t kMiB = 1 << 20;

// Marks are floored: 29,999 of 3,000,000 is just under 1%, so it gives 0. With no length,
// 100,000,000 bytes is about 95.4 MiB, so it gives 95. Near the 64-bit limit the floor still
// holds: half the maximum of the maximum is just under 50%, so it gives 49.
TEST(ProgressMark, is_the_whole_percent_of_a_known_length_else_the_whole_mi_b) {
  struct Case {
    std::uint64_t downloaded;
    std::optional<std::uint64_t> length;
    std::uint64_t mark;
  } cases[] = {
      {0, 3'000'000, 0},
      {29'999, 3'000'000, 0},
      {30'000, 3'000'000, 1},
      {2'999'999, 3'000'000, 99},
      {3'000'000, 3'000'000, 100},
      {9'000'000, 3'000'000, 100},  // more than announced stays at 100
      {1, 1, 100},
      {kMiB - 1, std::nullopt, 0},
      {kMiB, std::nullopt, 1},
      {100'000'000, std::nullopt, 95},
      {5 * kMiB, 0, 5},  // a length of 0 counts in MiB
      {~std::uint64_t{0}, ~std::uint64_t{0}, 100},
      {~std::uint64_t{0} / 2, ~std::uint64_t{0}, 49},
  };
  for (const auto& c : cases)
    EXPECT_EQ(progress_mark(c.downloaded, c.length), c.mark)
        << c.downloaded << " of " << (c.length ? std::to_string(*c.length) : "none");
}

// The events of a download of `size` bytes in chunks of `chunk` bytes, the server having announced `length`.
std::vector<UpdateDownloading> events_of(std::uint64_t size, std::size_t chunk, std::optional<std::uint64_t> length) {
  // The first event is taken before any bytes and has no total. The last chunk is the remainder:
  // 3,000,000 in 16,384-byte chunks is 183 full chunks and one of 1,728.
  DownloadProgress progress("0.3.0");
  std::vector<UpdateDownloading> events{progress.first_event()};
  for (std::uint64_t sent = 0; sent < size; sent += chunk) {
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - sent));
    if (auto event = progress.add(n, length)) events.push_back(*event);
  }
  return events;
}

// The count 102 is `first_event`, plus the first chunk at mark 0, plus one event for each mark
// from 1 to 100. With 1,000,000-byte chunks the marks are 33, 66 and 100.
TEST(DownloadProgress, a_known_length_sends_one_event_per_whole_percent_the_last_with_everything) {
  auto events = events_of(3'000'000, 16'384, 3'000'000);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (UpdateDownloading{"0.3.0", 0, std::nullopt}));
  EXPECT_EQ(events[1], (UpdateDownloading{"0.3.0", 16'384, 3'000'000}));  // the first chunk always sends one
  EXPECT_EQ(events.back(), (UpdateDownloading{"0.3.0", 3'000'000, 3'000'000}));
  // 16 KiB is about half a percent here: every whole percent is seen, once.
  EXPECT_EQ(events.size(), 102u);
  for (std::size_t i = 2; i < events.size(); ++i) {
    EXPECT_EQ(progress_mark(events[i].downloaded, 3'000'000), progress_mark(events[i - 1].downloaded, 3'000'000) + 1);
    EXPECT_EQ(events[i].total, 3'000'000u);
  }
  // Chunks larger than a percent skip marks; one event per change.
  EXPECT_EQ(events_of(3'000'000, 1'000'000, 3'000'000).size(), 4u);
}

// 1 MiB is exactly 64 chunks of 16,384, so events land on `kMiB` and `2 * kMiB` exactly. 3,000,000
// bytes is below 3 MiB, so no third MiB event follows.
TEST(DownloadProgress, without_a_length_sends_one_event_per_whole_mi_b_from_the_first_chunk) {
  auto events = events_of(3'000'000, 16'384, std::nullopt);
  std::vector<std::uint64_t> downloaded;
  for (const auto& e : events) {
    downloaded.push_back(e.downloaded);
    EXPECT_EQ(e.total, std::nullopt);
  }
  EXPECT_EQ(downloaded, (std::vector<std::uint64_t>{0, 16'384, kMiB, 2 * kMiB}));

  // An announced length of 0 counts the same way and says 0.
  auto zero = events_of(3'000'000, 16'384, 0);
  // A length of 0 counts like no length, but the events report a total of 0 instead of none.
  ASSERT_EQ(zero.size(), 4u);
  EXPECT_EQ(zero[1], (UpdateDownloading{"0.3.0", 16'384, 0}));
  EXPECT_EQ(zero[3], (UpdateDownloading{"0.3.0", 2 * kMiB, 0}));
}

// The marks are 50 at 500,000 bytes and 100 at 1,000,000. Every later chunk stays at mark 100, so
// `add` returns nothing more.
TEST(DownloadProgress, bytes_beyond_the_announced_length_send_nothing_more) {
  auto events = events_of(5'000'000, 500'000, 1'000'000);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events.back(), (UpdateDownloading{"0.3.0", 1'000'000, 1'000'000}));
}

// Only the version and url are set; every other field keeps its default.
updater::Update release(std::string version, std::string url = "https://x.invalid/p") {
  updater::Update u;
  u.version = std::move(version);
  u.url = std::move(url);
  return u;
}

// Bytes survive only when the old entry had them and its version text equals the offered one byte
// for byte. `0.3.0+build.2` has the same precedence as `0.3.0` but still loses them.
TEST(RememberOffer, keeps_the_bytes_only_for_the_same_version_text_byte_for_byte) {
  const std::vector<std::uint8_t> package{1, 2, 3};
  struct Case {
    const char* name;
    std::optional<std::string> old_version;  // none: empty
    bool old_bytes;
    std::optional<std::string> offered;  // none: nothing offered
    bool bytes_kept;
  } cases[] = {
      {"empty, offered", std::nullopt, false, "0.3.0", false},
      {"found, same offered", "0.3.0", false, "0.3.0", false},
      {"downloaded, same offered", "0.3.0", true, "0.3.0", true},
      {"downloaded, other offered", "0.3.0", true, "0.3.1", false},
      {"downloaded, same by precedence only", "0.3.0", true, "0.3.0+build.2", false},
      {"downloaded, nothing offered", "0.3.0", true, std::nullopt, false},
      {"found, nothing offered", "0.3.0", false, std::nullopt, false},
      {"empty, nothing offered", std::nullopt, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::optional<PendingUpdate::Entry> entry;
    // The old url differs from the offered one, so comparing `entry->update` with `*offered` below
    // shows that the record was replaced and not kept.
    if (c.old_version) entry = PendingUpdate::Entry{release(*c.old_version, "https://x.invalid/old"),
                                                    c.old_bytes ? std::optional(package) : std::nullopt};
    std::optional<updater::Update> offered;
    if (c.offered) offered = release(*c.offered, "https://x.invalid/new");
    remember_offer(entry, offered);
    if (!c.offered) {
      EXPECT_FALSE(entry.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(entry.has_value()) << c.name;
    // The new record replaces the old one, also when the bytes stay.
    EXPECT_EQ(entry->update, *offered) << c.name;
    EXPECT_EQ(entry->bytes.has_value(), c.bytes_kept) << c.name;
    if (c.bytes_kept) {
      EXPECT_EQ(*entry->bytes, package) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorval::test
