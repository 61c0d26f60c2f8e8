/*
 * Hands out counted permits under one mutex. A caller that cannot be served at once joins a list,
 * and only its head may take permits; release, close and departing waiters wake everyone to test
 * again.
 */
#include "runtime/semaphore.h"

namespace quire::runtime {

bool Semaphore::acquire(std::uint64_t n, std::stop_token st) {
  std::unique_lock lk(mu_);
  if (closed_) return false;
  // Newcomers may not overtake: with 2 permits free and the head wanting 3, a request for 1 still
  // queues.
  if (queue_.empty() && permits_ >= n) {
    permits_ -= n;
    return true;
  }
  auto me = queue_.insert(queue_.end(), Waiter{n});
  bool ok = cv_.wait(lk, st, [&] { return closed_ || (queue_.begin() == me && permits_ >= n); });
  queue_.erase(me);
  if (ok && !closed_) {
    permits_ -= n;
    cv_.notify_all();  // the next waiter may be served too
    return true;
  }
  cv_.notify_all();  // our place at the head is free
  return false;
}

bool Semaphore::try_acquire(std::uint64_t n) {
  std::lock_guard lk(mu_);
  if (closed_ || !queue_.empty() || permits_ < n) return false;
  permits_ -= n;
  return true;
}

void Semaphore::release(std::uint64_t n) {
  std::lock_guard lk(mu_);
  permits_ += n;
  cv_.notify_all();
}

void Semaphore::close() {
  std::lock_guard lk(mu_);
  closed_ = true;
  cv_.notify_all();
}

std::uint64_t Semaphore::available() const {
  std::lock_guard lk(mu_);
  return permits_;
}

std::size_t Semaphore::waiting() const {
  std::lock_guard lk(mu_);
  return queue_.size();
}

}  // namespace quire::runtime
