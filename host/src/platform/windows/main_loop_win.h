#pragma once

#include <windows.h>

#include <cstddef>

// post_to_main on Windows: tasks wait in a queue and the main thread is woken
// by a thread message; its message loop runs them.
namespace kinora::platform {

inline constexpr UINT kRunPostedMessage = WM_APP + 0x4b;

// Marks the calling thread as the one whose loop runs posted tasks.
void set_main_thread();

// Runs the tasks queued so far, in order; the loop calls it on
// kRunPostedMessage. Returns how many ran.
size_t run_posted_tasks();

}  // namespace kinora::platform
