#pragma once

#include <expected>
#include <string>

// The main (window) thread's loop on Windows. post_to_main queues a task and
// wakes a message-only window of the main thread; the loop's dispatch runs
// every queued task there, in the order posted. A window, not a thread
// message: modal loops (a dragged window, a message box) dispatch window
// messages but drop thread ones.
namespace kinora::platform {

// Makes the calling thread the main one: creates its wake-up window. Tasks
// posted before this wait and run once the loop dispatches.
std::expected<void, std::string> start_main_loop();

// Dispatches the calling (main) thread's messages, posted tasks among them,
// until quit_main_loop; answers the code given there.
std::expected<int, std::string> run_main_loop();

// Ends run_main_loop once the work posted before this call has run;
// callable from any thread. Work still queued after the loop ends runs in
// the next run.
void quit_main_loop(int code = 0);

}  // namespace kinora::platform
