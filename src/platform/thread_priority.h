// Work that can wait a moment (downloads, hashing) runs on threads of a lower priority, so that
// the window's threads get the processor first and answer the player at once while it runs; on
// an otherwise idle machine the work still has every core.
#pragma once

namespace dm {

// Lowers the calling thread's priority a few steps, for the rest of its life; a failure changes
// nothing. Only for threads made for the work, never a shared pool's: the step cannot be undone.
void lower_this_thread_priority();

// Lowers the calling thread's priority as far as it goes, for work that only uses what no other
// work of the process wants, with the same rules as above.
void lowest_this_thread_priority();

}  // namespace dm
