#pragma once
// use_init_state: loads a page's data in the background and shows the loading flag
// only when the load takes longer than 200 ms.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "kit/ui/scope.h"
#include "runtime/app_error.h"

namespace quire::hooks {

template <class T>
class InitState {
 public:
  static constexpr auto kDelay = std::chrono::milliseconds(200);

  // Starts `initializer` (returning Result<T>, optionally taking a stop token) at once.
  // `on_change` (optional) runs on the loop when the loading flag comes on and when the
  // result is there, unless the state is gone.
  template <class F>
  InitState(kit::ui::Loop& loop, F initializer, std::function<void()> on_change = {})
      : s_(std::make_shared<Shared>(loop)) {
    s_->on_change = std::move(on_change);
    std::weak_ptr<Shared> weak = s_;
    s_->delay = s_->scope.set_timeout(kDelay, [weak] {
      auto s = weak.lock();
      if (!s || s->done) return;
      s->loading = true;
      if (s->on_change) s->on_change();
    });
    s_->scope.spawn(std::move(initializer), [weak](const Result<T>& r) {
      auto s = weak.lock();
      if (!s) return;
      if (r) {
        s->value = *r;
      } else {
        s->error = r.error();
      }
      s->done = true;
      s->scope.cancel_timer(s->delay);
      s->loading = false;
      if (s->on_change) s->on_change();
    });
  }

  // Absent until the initializer succeeded.
  const std::optional<T>& value() const { return s_->value; }
  std::optional<T>& value() { return s_->value; }
  bool loading() const { return s_->loading; }
  // Present when the initializer failed.
  const std::optional<AppError>& error() const { return s_->error; }
  bool done() const { return s_->done; }

 private:
  struct Shared {
    explicit Shared(kit::ui::Loop& loop) : scope(loop) {}
    kit::ui::Scope scope;
    kit::ui::TimerId delay = 0;
    std::function<void()> on_change;
    std::optional<T> value;
    std::optional<AppError> error;
    bool loading = false;
    bool done = false;
  };
  std::shared_ptr<Shared> s_;
};

// The hook: runs `initializer` once, when the owning component is made.
template <class F>
auto use_init_state(kit::ui::Loop& loop, F initializer) {
  using R = runtime::detail::call_result_t<F>;
  using T = typename runtime::detail::unwrap_result<R>::type;
  return InitState<T>(loop, std::move(initializer));
}

}  // namespace quire::hooks
