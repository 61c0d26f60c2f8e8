#pragma once
// use_debounce_effect: runs an action once a burst of changes has settled.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "kit/ui/scope.h"

namespace quire::hooks {

class DebounceEffect {
 public:
  DebounceEffect(kit::ui::Loop& loop, std::function<void()> action, kit::ui::Clock::duration wait,
                 bool leading, bool trailing);

  // Called on every draw with the hash of the dependency values. A new hash drops the
  // waiting run and starts another: with `leading` the action runs at once (unless a
  // run is pending), then after `wait` it runs again when `trailing` is set.
  void update(std::size_t deps_hash);
  bool pending() const { return pending_; }

 private:
  kit::ui::Scope scope_;
  std::function<void()> action_;
  kit::ui::Clock::duration wait_;
  bool leading_, trailing_;
  std::optional<std::size_t> last_hash_;
  std::optional<kit::ui::TimerId> timer_;
  bool pending_ = false;
};

namespace detail {
inline void hash_combine(std::size_t& seed, std::size_t v) {
  seed ^= v + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}
}  // namespace detail

// The hook: call it while drawing with the values the action depends on.
template <class... Deps>
void use_debounce_effect(DebounceEffect& effect, const Deps&... deps) {
  std::size_t h = 0;
  (detail::hash_combine(h, std::hash<Deps>{}(deps)), ...);
  effect.update(h);
}

}  // namespace quire::hooks
