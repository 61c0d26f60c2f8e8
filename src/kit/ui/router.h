#pragma once
// Pages by path, with a history of visited entries to go back and forward along.
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/ui/component.h"

namespace quire::kit::ui {

struct RouteEntry {
  std::string path;
  std::any state;  // one value of any type, or empty
  std::uint64_t id = 0;
};

class Router {
 public:
  using Factory = std::function<std::unique_ptr<Component>()>;

  explicit Router(std::string start_path);

  void add_route(std::string path, Factory make);
  bool has_route(const std::string& path) const { return routes_.contains(path); }

  // Goes to `path`, dropping the entries after the current one.
  void navigate(std::string path, std::any state = {});
  // Along the history; at its first (last) entry these do nothing and return false.
  bool back();
  bool forward();

  const RouteEntry& current() const { return entries_[position_]; }
  const std::string& path() const { return current().path; }
  // The current entry's state when it holds a T, else null.
  template <class T>
  const T* state() const {
    return std::any_cast<T>(&current().state);
  }
  const std::vector<RouteEntry>& entries() const { return entries_; }
  std::size_t position() const { return position_; }

  // The page of the current entry, made when the entry changed since the last call
  // (the old page is destroyed first); null for a path without a route. Call it only
  // from the owner of the page (drawing, delivering keys), never from inside the page.
  Component* page();
  // The page made for the current entry by the last `page` call, or null.
  const Component* made_page() const { return page_entry_ == current().id ? page_.get() : nullptr; }

 private:
  std::map<std::string, Factory> routes_;
  std::vector<RouteEntry> entries_;
  std::size_t position_ = 0;
  std::uint64_t next_id_ = 1;
  std::unique_ptr<Component> page_;
  std::uint64_t page_entry_ = 0;
};

}  // namespace quire::kit::ui
