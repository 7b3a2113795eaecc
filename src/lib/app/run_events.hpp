// What happens when the application is asked to exit and when it exits.
#pragma once

#include "platform/app/app_handle.hpp"
#include "platform/app/run_event.hpp"

namespace quorval::shell {

// An exit requested without a code becomes a close request to window "main" (which the page may intercept)
// and is prevented when that request was handed over; on the final exit the runtime is stopped with a 3 s
// grace. Every other event is ignored.
void on_run_event(platform::AppHandle& app, platform::RunEvent& event);

// Hands window "main" the close request the page's own close command sends. True when it was handed to the
// event loop, false when there is no window "main".
bool close_main_window(platform::AppHandle& app);

}  // namespace quorval::shell
