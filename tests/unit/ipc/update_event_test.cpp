/*
 * Checks how update progress events become JSON text and reach their listeners.
 * update_event_payload builds the value and json_text writes it. emit_update_event sends that text
 * to each webview listener of the update event, wrapped in a dispatch call carrying the listener's
 * id, and to native listeners as plain text.
 */
#include <gtest/gtest.h>

#include "platform/util/json_text.hpp"
#include "support/fake_app.hpp"
#include "updates/update_event.hpp"

namespace quorval::test {

using namespace quorval::updates;
namespace {

TEST(UpdateEvent, is_written_compact_with_the_kind_first_and_total_always_present) {
  // A missing total is written as null, not left out. The largest 64-bit sizes are written exactly
  // as integers, and quotes and backslashes in the version are escaped.
  const std::pair<UpdateEvent, const char*> cases[] = {
      {UpdateCheck{}, R"({"kind":"check"})"},
      {UpdateDownloading{"0.3.0", 1048576, std::nullopt},
       R"({"kind":"downloading","version":"0.3.0","downloaded":1048576,"total":null})"},
      {UpdateDownloading{"0.3.0", 0, 0}, R"({"kind":"downloading","version":"0.3.0","downloaded":0,"total":0})"},
      {UpdateDownloading{"1.0.0-rc.1\"\\", 18446744073709551615ull, 18446744073709551615ull},
       R"({"kind":"downloading","version":"1.0.0-rc.1\"\\","downloaded":18446744073709551615,"total":18446744073709551615})"},
  };
  for (const auto& [event, json] : cases) EXPECT_EQ(json_text(update_event_payload(event)), json);
}

TEST(UpdateEvent, reaches_every_webviews_listeners_and_the_native_listeners) {
  test::FakeApp app;
  // The ids 1 and 5 reappear in the dispatch calls below, and tile-2's listener for "other" gets
  // nothing.
  app.events().listen("main", "quorval://update", 1);
  app.events().listen("tile-2", "quorval://update", 5);
  app.events().listen("tile-2", "other", 6);
  std::vector<std::string> native;
  app.events().listen_native("quorval://update", [&](const std::string& p) { native.push_back(p); });
  emit_update_event(app, UpdateCheck{});
  EXPECT_EQ(app.delivered(),
            (std::vector<std::pair<std::string, std::string>>{
                {"main", R"(window.__QUORVAL_IPC__&&window.__QUORVAL_IPC__.dispatch([1],"quorval://update",{"kind":"check"}))"},
                {"tile-2", R"(window.__QUORVAL_IPC__&&window.__QUORVAL_IPC__.dispatch([5],"quorval://update",{"kind":"check"}))"}}));
  EXPECT_EQ(native, std::vector<std::string>{R"({"kind":"check"})"});

  // With no listeners, emitting delivers nothing.
  test::FakeApp empty;
  emit_update_event(empty, UpdateDownloading{"0.3.0", 1, std::nullopt});
  EXPECT_TRUE(empty.delivered().empty());
}

}  // namespace
}  // namespace quorval::test
