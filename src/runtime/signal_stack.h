#pragma once
// An alternate signal stack for the calling thread, so that a handler still runs when the
// thread's own stack has overflowed (the crash handler then restores the terminal). Kept
// for the thread's life; a second call does nothing.
namespace quire::runtime {

void ensure_signal_stack();

}  // namespace quire::runtime
