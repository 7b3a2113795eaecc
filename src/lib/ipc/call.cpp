#include "lib/ipc/call.hpp"

namespace quorval::ipc {

void answer(const platform::Reply& reply, const Result<Json>& result) {
  if (result.ok())
    reply->resolve(result.value());
  else
    reply->reject(result.error_text());
}

void answer(const platform::Reply& reply, Result<JsonPieces> result) {
  if (result.ok())
    reply->resolve_pieces(std::move(result).value());
  else
    reply->reject(result.error_text());
}

}  // namespace quorval::ipc
