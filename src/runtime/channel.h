#pragma once
// A bounded multi-producer, multi-consumer channel with cancellable waits.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace quire::runtime {

template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity = 1) : cap_(capacity ? capacity : 1) {}

  // Waits for room. False when the channel is closed or `st` was stopped.
  bool send(T v, std::stop_token st = {}) {
    std::unique_lock lk(mu_);
    if (!cv_.wait(lk, st, [&] { return closed_ || q_.size() < cap_; }) || closed_) return false;
    q_.push_back(std::move(v));
    cv_.notify_all();
    return true;
  }
  // Never waits. False when full or closed.
  bool try_send(T v) {
    std::lock_guard lk(mu_);
    if (closed_ || q_.size() >= cap_) return false;
    q_.push_back(std::move(v));
    cv_.notify_all();
    return true;
  }
  // Waits for a value. Empty when the channel is closed and drained, or `st` was stopped.
  std::optional<T> recv(std::stop_token st = {}) {
    std::unique_lock lk(mu_);
    if (!cv_.wait(lk, st, [&] { return closed_ || !q_.empty(); }) || q_.empty()) {
      return std::nullopt;
    }
    T v = std::move(q_.front());
    q_.pop_front();
    cv_.notify_all();
    return v;
  }
  std::optional<T> try_recv() {
    std::lock_guard lk(mu_);
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    cv_.notify_all();
    return v;
  }
  // Wakes every waiter; queued values can still be received.
  void close() {
    std::lock_guard lk(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  bool closed() const {
    std::lock_guard lk(mu_);
    return closed_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> q_;
  std::size_t cap_;
  bool closed_ = false;
};

}  // namespace quire::runtime
