// Reading a call's body from the transport's stream: exactly the announced length into a buffer of that size,
// or, without one, into a buffer that grows with what arrives; bounded either way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/app/ipc_body.hpp"
#include "platform/util/fmt.hpp"

namespace quorval::test {

using namespace quorval::platform;
namespace {

// A stream that gives `text` in pieces of at most `piece` bytes and counts the reads.
struct Stream {
  // text is the body, piece the most one read hands out, at the bytes handed out so far, and reads
  // the number of calls.
  std::string text;
  std::size_t piece = 7;
  std::size_t at = 0;
  int reads = 0;

  IpcBodyRead reader() {
    return [this](std::uint8_t* into, std::size_t size) -> Result<std::size_t> {
      ++reads;
      // Each read gives the smallest of the request, piece and what remains, and 0 once text is
      // spent. With 10 bytes and piece 7, the reads give 7, then 3, then 0.
      std::size_t n = std::min({size, piece, text.size() - at});
      std::memcpy(into, text.data() + at, n);
      at += n;
      return n;
    };
  }
};

TEST(IpcBody, an_announced_length_is_read_into_a_buffer_of_exactly_that_size) {
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{64}, std::size_t{100000}}) {
    Stream stream{.text = std::string(length, 'x')};
    auto body = read_ipc_body(length, stream.reader());
    ASSERT_TRUE(body.ok()) << body.error_text();
    EXPECT_EQ(body->view(), stream.text);
    // With a length announced, the buffer never grows, even for a length of 0.
    EXPECT_EQ(body->capacity(), length);
  }
}

TEST(IpcBody, a_body_that_differs_from_its_announced_length_is_refused) {
  Stream shorter{.text = "12345"};
  // The short stream returns 0 after 5 bytes. The long one is read past byte 9, which is how the
  // extra bytes are found.
  EXPECT_EQ(read_ipc_body(9, shorter.reader()).error_text(), "the IPC request body ended after 5 of its 9 bytes");
  Stream longer{.text = "1234567890"};
  EXPECT_EQ(read_ipc_body(9, longer.reader()).error_text(), "the IPC request body is longer than the 9 bytes it announced");
}

TEST(IpcBody, a_body_without_a_length_grows_with_what_arrives) {
  // 300000 bytes arrive in 4096-byte pieces, and the capacity stays below twice the body's size.
  Stream stream{.text = std::string(300000, 'y'), .piece = 4096};
  auto body = read_ipc_body(std::nullopt, stream.reader());
  ASSERT_TRUE(body.ok()) << body.error_text();
  EXPECT_EQ(body->view(), stream.text);
  EXPECT_LT(body->capacity(), 2 * stream.text.size());
}

TEST(IpcBody, nothing_past_the_limit_is_held_or_read) {
  const std::string too_large = format(kIpcBodyTooLarge, "100");
  Stream announced{.text = std::string(150, 'z')};
  // An announced length over the limit of 100 is refused before the first read.
  EXPECT_EQ(read_ipc_body(150, announced.reader(), 100).error_text(), too_large);
  EXPECT_EQ(announced.reads, 0);

  Stream unannounced{.text = std::string(150, 'z')};
  EXPECT_EQ(read_ipc_body(std::nullopt, unannounced.reader(), 100).error_text(), too_large);
  // Without a length, reading stops by 101 bytes, since one byte past the limit proves the body is
  // too large.
  EXPECT_LE(unannounced.at, 101u);

  // A body of exactly the limit is accepted.
  Stream at_the_limit{.text = std::string(100, 'z')};
  auto body = read_ipc_body(std::nullopt, at_the_limit.reader(), 100);
  ASSERT_TRUE(body.ok()) << body.error_text();
  EXPECT_EQ(body->size(), 100u);
}

TEST(IpcBody, a_stream_error_is_told) {
  auto failing = [](std::uint8_t*, std::size_t) -> Result<std::size_t> {
    return err("the IPC request body could not be read: Connection reset");
  };
  // The reader's own error text is passed on unchanged, with or without a length.
  EXPECT_EQ(read_ipc_body(10, failing).error_text(), "the IPC request body could not be read: Connection reset");
  EXPECT_EQ(read_ipc_body(std::nullopt, failing).error_text(),
            "the IPC request body could not be read: Connection reset");
}

}  // namespace
}  // namespace quorval::test
