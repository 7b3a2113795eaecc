/*
 * Writes the value, or the error text as one JSON string, as JSON text and sends it through
 * `answer_once` with its ok flag.
 */
#include "platform/app/ipc.hpp"

#include "platform/util/json.hpp"
#include "platform/util/json_text.hpp"

namespace quorval::platform {

void ReplyHandle::resolve(const Json& value) {
  answer_once([&] { send(true, json_text(value)); });
}

void ReplyHandle::reject(const std::string& text) {
  answer_once([&] { send(false, json_text(Json(text))); });
}

}  // namespace quorval::platform
