// Giving memory that the process has freed back to the system.
#pragma once

namespace base {

// Returns the free pages of every allocator arena to the system, where the C library allows it
// (after a large job, such as a move, whose buffers were freed on several threads). Any thread.
void give_back_free_memory();

}  // namespace base
