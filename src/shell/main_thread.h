// Work handed to the window thread, which alone touches GTK and WebKit.
//
//   run_on_main([view] { webkit_web_view_reload(view); });   // from any thread
//   run_on_main_after(16ms, [this] { deliver_waiting(); });
#pragma once

#include <chrono>
#include <functional>

namespace dm {

// Hands `fn` to the main thread's loop; runs it at once when called on the main thread. What `fn`
// throws is reported and goes no further.
void run_on_main(std::function<void()> fn);
// The same, `delay` from now at the earliest, also when called on the main thread.
void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn);

}  // namespace dm
