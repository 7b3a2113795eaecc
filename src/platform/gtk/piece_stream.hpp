// A GInputStream over a reply written in pieces, for the IPC scheme's responses: each piece is freed as soon as
// the webview has read the last of it, so a reply of tens of megabytes is not held whole alongside the copy the
// webview makes of it.
#pragma once

#include <gio/gio.h>

#include "platform/app/ipc.hpp"

namespace quorval::platform {

// A new stream (one reference, the caller's) that reads `pieces` in order; `*size` is set to their total.
GInputStream* piece_stream_new(JsonPieces pieces, gsize* size);

}  // namespace quorval::platform
