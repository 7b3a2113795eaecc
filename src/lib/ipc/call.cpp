/*
 * Turns a command's Result into the reply: a value resolves the call, and an error rejects it with
 * its text.
 */
#include "lib/ipc/call.hpp"

#include "platform/util/fmt.hpp"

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

void answer_not_enough_memory(const platform::Reply& reply, std::string_view command) {
  reply->reject(format(kNotEnoughMemory, command));
}

}  // namespace quorval::ipc
