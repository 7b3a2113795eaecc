#include "platform/gtk/piece_stream.hpp"

#include <algorithm>
#include <cstring>

namespace {

// The GObject parts, in the names GLib's type macros expect.
struct QuorvalPieceStream {
  GInputStream parent;
  quorval::platform::JsonPieces* pieces;  // owned; the pieces before `next` have been freed
  std::size_t next;                       // the piece being read
  std::size_t offset;                     // what of it has been read
};

struct QuorvalPieceStreamClass {
  GInputStreamClass parent_class;
};

void quorval_piece_stream_pollable_init(GPollableInputStreamInterface* iface);

// Pollable, and always readable: GIO then reads it asynchronously on the calling thread, as it does a memory
// stream, instead of handing every read to a thread of its pool.
G_DEFINE_TYPE_WITH_CODE(QuorvalPieceStream, quorval_piece_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_POLLABLE_INPUT_STREAM, quorval_piece_stream_pollable_init))

// GInputStream lets one operation run at a time on a stream, so reads never overlap; nothing here touches
// anything but the stream itself, whichever thread reads.
gssize read_pieces(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  auto* self = reinterpret_cast<QuorvalPieceStream*>(stream);
  auto& pieces = *self->pieces;
  gsize copied = 0;
  while (copied < count && self->next < pieces.size()) {
    quorval::LargeBuffer& piece = pieces[self->next];
    const std::size_t n = std::min(count - copied, piece.size() - self->offset);
    if (n > 0) std::memcpy(static_cast<char*>(buffer) + copied, piece.data() + self->offset, n);
    copied += n;
    self->offset += n;
    if (self->offset == piece.size()) {
      piece = quorval::LargeBuffer();  // read to its end: freed now
      ++self->next;
      self->offset = 0;
    }
  }
  return static_cast<gssize>(copied);
}

gboolean close_pieces(GInputStream* stream, GCancellable*, GError**) {
  reinterpret_cast<QuorvalPieceStream*>(stream)->pieces->clear();
  return TRUE;
}

void finalize_pieces(GObject* object) {
  delete reinterpret_cast<QuorvalPieceStream*>(object)->pieces;
  G_OBJECT_CLASS(quorval_piece_stream_parent_class)->finalize(object);
}

void quorval_piece_stream_class_init(QuorvalPieceStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = finalize_pieces;
  G_INPUT_STREAM_CLASS(klass)->read_fn = read_pieces;
  G_INPUT_STREAM_CLASS(klass)->close_fn = close_pieces;
}

gboolean can_poll(GPollableInputStream*) { return TRUE; }
gboolean is_readable(GPollableInputStream*) { return TRUE; }

GSource* readable_source(GPollableInputStream* stream, GCancellable* cancellable) {
  GSource* ready = g_timeout_source_new(0);
  GSource* source = g_pollable_source_new_full(stream, ready, cancellable);
  g_source_unref(ready);
  return source;
}

gssize read_nonblocking(GPollableInputStream* stream, void* buffer, gsize count, GError** error) {
  return read_pieces(G_INPUT_STREAM(stream), buffer, count, nullptr, error);
}

void quorval_piece_stream_pollable_init(GPollableInputStreamInterface* iface) {
  iface->can_poll = can_poll;
  iface->is_readable = is_readable;
  iface->create_source = readable_source;
  iface->read_nonblocking = read_nonblocking;
}

void quorval_piece_stream_init(QuorvalPieceStream* self) {
  self->pieces = new quorval::platform::JsonPieces();
  self->next = 0;
  self->offset = 0;
}

}  // namespace

namespace quorval::platform {

GInputStream* piece_stream_new(JsonPieces pieces, gsize* size) {
  auto* stream = static_cast<QuorvalPieceStream*>(g_object_new(quorval_piece_stream_get_type(), nullptr));
  *size = 0;
  for (const auto& piece : pieces) *size += piece.size();
  *stream->pieces = std::move(pieces);
  return G_INPUT_STREAM(stream);
}

}  // namespace quorval::platform
