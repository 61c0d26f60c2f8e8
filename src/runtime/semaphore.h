#pragma once
// A counting semaphore that serves waiters strictly in arrival order.
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <stop_token>

namespace quire::runtime {

class Semaphore {
 public:
  explicit Semaphore(std::uint64_t permits = 0) : permits_(permits) {}

  // Takes `n` permits, waiting behind earlier waiters. False when `st` was stopped
  // (or the semaphore closed) first; then nothing was taken.
  bool acquire(std::uint64_t n = 1, std::stop_token st = {});
  // Takes `n` permits only if no one is waiting and they are there now.
  bool try_acquire(std::uint64_t n = 1);
  void release(std::uint64_t n = 1);
  // Fails every waiter and every later acquire.
  void close();
  std::uint64_t available() const;
  std::size_t waiting() const;

 private:
  struct Waiter {
    std::uint64_t n;
  };
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::uint64_t permits_;
  std::list<Waiter> queue_;
  bool closed_ = false;
};

}  // namespace quire::runtime
