#pragma once
// The heading patterns to split a local novel by (r in the chapter selector): a small
// dialog listing "第…章" (the default), "第…回", "第…节", "第…卷 / 第…部", "Chapter N",
// the prologue form and "自定义…", which opens a line to type an RE2 pattern into (a
// pattern that does not compile shows RE2's message and is not taken). Enter chooses, Esc
// closes (the typed line first). It holds the keyboard while open.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "components/context.h"
#include "components/list_select.h"
#include "components/search_input.h"
#include "novel/detect.h"

namespace quire::pages {

class HeadingMenu : public kit::ui::Component {
 public:
  static constexpr const char* kTitle = "重新分章";
  static constexpr const char* kCustom = "自定义…";
  static constexpr const char* kPlaceholder = "输入正则表达式 (RE2)，回车确认";

  // `current` is highlighted first; `on_choose` gets the rule taken.
  HeadingMenu(components::Context& ctx, const novel::HeadingRule& current,
              std::function<void(novel::HeadingRule)> on_choose);
  ~HeadingMenu() override;

  // The dialog has ended (a rule was chosen or Esc closed it): its owner drops it.
  bool done() const { return done_; }
  bool typing() const { return input_ != nullptr; }

  void layout(kit::draw::Rect area) override;
  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override;
  // Every key goes to the dialog while it is open.
  bool on_key(const kit::ui::Key& key) override;

 private:
  static constexpr auto kWidth = kit::draw::Constraint::length(40);
  static constexpr auto kHeight = kit::draw::Constraint::length(9);  // the seven entries

  components::Context& ctx_;
  std::function<void(novel::HeadingRule)> on_choose_;
  std::optional<std::size_t> selected_;
  components::Select list_;
  std::unique_ptr<components::SearchInput> input_;  // while a pattern is typed
  bool done_ = false;
};

}  // namespace quire::pages
