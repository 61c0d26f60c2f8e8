/*
 * Keeps the visited entries and a position in them, and builds the current entry's page only when
 * asked for it.
 */
#include "kit/ui/router.h"

namespace quire::kit::ui {

Router::Router(std::string start_path) {
  entries_.push_back({std::move(start_path), {}, next_id_++});
}

void Router::add_route(std::string path, Factory make) {
  routes_[std::move(path)] = std::move(make);
}

void Router::navigate(std::string path, std::any state) {
  // Drops the forward history: at position 0 of three entries, one stays and the new one becomes
  // the second.
  entries_.resize(position_ + 1);
  entries_.push_back({std::move(path), std::move(state), next_id_++});
  position_ = entries_.size() - 1;
}

bool Router::back() {
  if (position_ == 0) return false;
  --position_;
  return true;
}

bool Router::forward() {
  if (position_ + 1 >= entries_.size()) return false;
  ++position_;
  return true;
}

Component* Router::page() {
  const RouteEntry& entry = current();
  // Compares ids, not paths, so navigating to the same path again builds a fresh page.
  if (page_entry_ != entry.id) {
    page_.reset();
    page_entry_ = entry.id;
    auto it = routes_.find(entry.path);
    if (it != routes_.end()) page_ = it->second();
  }
  return page_.get();
}

}  // namespace quire::kit::ui
