// The stream through which a reply written in pieces reaches the webview: read synchronously and as the
// webview reads it (asynchronously, in small reads), it gives the pieces' text in order, across their borders.
#include <gtest/gtest.h>

#include <string>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/piece_stream.hpp"

namespace quorval::test {

using namespace quorval::platform;
namespace {

JsonPieces pieces_of(std::initializer_list<std::string_view> texts) {
  JsonPieces pieces;
  for (auto text : texts) {
    pieces.emplace_back(text.size());
    pieces.back().append(text);
  }
  return pieces;
}

TEST(PieceStream, gives_the_pieces_in_order_across_their_borders) {
  const std::string big(3 * 1024 * 1024, 'x');  // large enough for a huge-page buffer
  for (gsize chunk : {1, 2, 7, 8192, 4 * 1024 * 1024}) {
    gsize size = 0;
    GObjectPtr<GInputStream> stream(piece_stream_new(pieces_of({"[{\"a\":", "", "\"", big, "\"}]"}), &size));
    const std::string expected = "[{\"a\":\"" + big + "\"}]";
    ASSERT_EQ(size, expected.size());
    std::string read;
    std::string buffer(chunk, '\0');
    for (;;) {
      gssize n = g_input_stream_read(stream.get(), buffer.data(), chunk, nullptr, nullptr);
      ASSERT_GE(n, 0);
      if (n == 0) break;
      read.append(buffer.data(), static_cast<std::size_t>(n));
    }
    EXPECT_EQ(read, expected) << chunk;
  }
}

TEST(PieceStream, is_read_asynchronously_on_the_calling_thread_like_a_memory_stream) {
  gsize size = 0;
  GObjectPtr<GInputStream> stream(piece_stream_new(pieces_of({"true", ""}), &size));
  EXPECT_TRUE(g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(stream.get())));
  struct Read {
    GMainLoop* loop;
    char buffer[16];
    gssize got = -1;
  } read{g_main_loop_new(nullptr, FALSE), {}};
  g_input_stream_read_async(
      stream.get(), read.buffer, sizeof read.buffer, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* r = static_cast<Read*>(data);
        r->got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
        g_main_loop_quit(r->loop);
      },
      &read);
  g_main_loop_run(read.loop);
  g_main_loop_unref(read.loop);
  ASSERT_EQ(read.got, 4);
  EXPECT_EQ(std::string(read.buffer, 4), "true");
  EXPECT_TRUE(g_input_stream_close(stream.get(), nullptr, nullptr));
}

}  // namespace
}  // namespace quorval::test
