/*
 * Exercises EventHub, which turns an emitted event into one script per webview label listening to
 * it and hands each label and script to the callback given at construction. It then calls native
 * listeners with the payload's JSON text. The tests cover delivery order, repeated and forgotten
 * registrations, escaping of names and payloads, and calls made from inside a delivery or from
 * several threads.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "platform/app/events.hpp"

namespace quorval::test {

using namespace quorval::platform;
namespace {

struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> scripts;
  // Declared after mutex and scripts, so both exist before the hub can call back and outlive it;
  // count also locks, so a native listener can read it during a delivery.
  EventHub hub{[this](const std::string& label, const std::string& script) {
    std::lock_guard lock(mutex);
    scripts.emplace_back(label, script);
  }};
  std::size_t count() {
    std::lock_guard lock(mutex);
    return scripts.size();
  }
};

TEST(EventHub, reaches_page_listeners_then_native_listeners_and_forgets_a_reloaded_webview) {
  Recorder r;
  std::vector<std::string> native;
  r.hub.listen("main", "quorval://update", 3);
  r.hub.listen("main", "quorval://update", 3);  // a repeated listen registers once
  r.hub.listen("tile-1", "quorval://update", 1);
  auto id = r.hub.listen_native("quorval://update", [&](const std::string& payload) {
    native.push_back(payload + " after " + std::to_string(r.count()) + " scripts");
  });
  r.hub.emit("quorval://update", Json{{"kind", "check"}});
  // There are two scripts, one per webview, and main's repeated listen leaves its id list as [3].
  ASSERT_EQ(r.scripts.size(), 2u);
  EXPECT_EQ(r.scripts[0].second,
            R"(window.__QUORVAL_IPC__&&window.__QUORVAL_IPC__.dispatch([3],"quorval://update",{"kind":"check"}))");
  // The native listener already saw 2 scripts recorded, so page listeners are reached before
  // native ones.
  EXPECT_EQ(native, std::vector<std::string>{R"({"kind":"check"} after 2 scripts)"});

  r.hub.forget_webview("main");
  EXPECT_FALSE(r.hub.has_listener("main", "quorval://update"));
  EXPECT_TRUE(r.hub.has_listener("tile-1", "quorval://update"));
  r.hub.unlisten_native(id);
  r.hub.emit("quorval://update", Json(nullptr));
  // Only tile-1 still listens, so one new script is recorded, and the native list stays at one
  // payload after unlisten_native.
  EXPECT_EQ(r.scripts.size(), 3u);
  EXPECT_EQ(r.scripts[2].first, "tile-1");
  EXPECT_EQ(native.size(), 1u);
}

TEST(EventHub, refuses_a_payload_that_is_not_json_and_drops_events_nobody_hears) {
  Recorder r;
  r.hub.listen("main", "e", 1);
  r.hub.emit("nobody", Json::object());
  r.hub.emit_to("tile-404", "e", Json::object());
  // An event with no listener, and emit_to a label that has none, both produce no script.
  EXPECT_EQ(r.count(), 0u);
  // A payload is a JSON value: text that reads like script arrives as a string.
  r.hub.emit("e", Json("1); alert(1); ("));
  ASSERT_EQ(r.count(), 1u);
  EXPECT_EQ(r.scripts.at(0).second,
            R"(window.__QUORVAL_IPC__&&window.__QUORVAL_IPC__.dispatch([1],"e","1); alert(1); ("))");
  // An event name cannot leave its string in the script.
  r.hub.listen("main", "x\"),alert(1)//", 2);
  r.hub.emit("x\"),alert(1)//", Json(0));
  EXPECT_EQ(r.scripts.at(1).second,
            R"(window.__QUORVAL_IPC__&&window.__QUORVAL_IPC__.dispatch([2],"x\"),alert(1)//",0))");
}

TEST(EventHub, lets_listeners_listen_and_emit_from_inside_a_delivery_and_from_many_threads) {
  EventHub* self = nullptr;
  std::atomic<int> delivered{0};
  EventHub hub([&](const std::string&, const std::string&) { ++delivered; });
  self = &hub;
  // Listening and emitting from inside a delivery must not deadlock: ping's script to main plus
  // pong's script to main make 2.
  hub.listen_native("ping", [&](const std::string&) { self->listen("main", "pong", 9); self->emit("pong", Json(1)); });
  hub.listen("main", "ping", 1);
  hub.emit("ping", Json(0));
  EXPECT_EQ(delivered.load(), 2);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&hub, t] {
      for (int i = 0; i < 200; ++i) {
        hub.listen("tile-" + std::to_string(t), "load", static_cast<std::uint64_t>(i));
        hub.emit("load", Json::object());
        hub.unlisten("tile-" + std::to_string(t), "load", static_cast<std::uint64_t>(i));
      }
    });
  for (auto& th : threads) th.join();
  // Each thread removes every id it added, so no tile keeps a listener once all threads have
  // joined.
  EXPECT_FALSE(hub.has_listener("tile-0", "load"));
}

}  // namespace
}  // namespace quorval::test
