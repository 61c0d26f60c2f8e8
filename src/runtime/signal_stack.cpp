/*
 * Installs an alternate signal stack only if the calling thread has none enabled.
 */
#include "runtime/signal_stack.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <memory>

namespace quire::runtime {

void ensure_signal_stack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  const std::size_t size =
      std::max<std::size_t>(64 << 10, 4 * static_cast<std::size_t>(::sysconf(_SC_SIGSTKSZ)));
  // The kernel keeps using this buffer after the call returns, so it is owned by the thread, not
  // the function.
  static thread_local std::unique_ptr<char[]> memory(new char[size]);
  stack_t stack{};
  stack.ss_sp = memory.get();
  stack.ss_size = size;
  ::sigaltstack(&stack, nullptr);
}

}  // namespace quire::runtime
