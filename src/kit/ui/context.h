#pragma once
// Shared values handed down the component tree, looked up by type.
#include <typeindex>
#include <unordered_map>

#include "kit/ui/loop.h"
#include "runtime/app_error.h"

namespace quire::kit::ui {

// Set while a text input owns the keyboard: global and page keys are off.
struct InputActive {
  bool value = false;
};

// The loop and the values the owner of a subtree provides to it. The provided values
// belong to the provider and must outlive every component that reads them. A copy
// starts with the same values and may provide more for its own subtree.
class Context {
 public:
  explicit Context(Loop& loop) : loop_(&loop) {}

  Loop& loop() const { return *loop_; }
  void request_exit() const { loop_->request_exit(); }

  template <class T>
  void provide(T& value) {
    values_[std::type_index(typeid(T))] = &value;
  }
  // The provided value of type T, or null.
  template <class T>
  T* find() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second);
  }
  // The provided value of type T; a missing one is a programming error (a panic).
  template <class T>
  T& get() const {
    T* v = find<T>();
    if (!v) throw Panic(std::string("no context of type ") + typeid(T).name(), false);
    return *v;
  }

 private:
  Loop* loop_;
  std::unordered_map<std::type_index, void*> values_;
};

}  // namespace quire::kit::ui
