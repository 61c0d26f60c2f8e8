#pragma once
// The panel of shortcut keys: the page's own and the global ones.
#include <string>
#include <vector>

#include "components/context.h"

namespace quire::components {

struct ShortcutRow {
  std::string description;
  std::string key;
};

// ("退出程序", "Q / Ctrl + C"), ("后退", "B"), ("前进", "G"), ("显示/隐藏快捷键信息", "I").
const std::vector<ShortcutRow>& global_shortcut_rows();

// Drawn over the page, 60 % of the screen wide and 50 % high (taller on a short screen,
// so that no row is cut off): the table "当前页" with `rows` above the table "全局",
// each with the headers "描述" and "快捷键". The page owns the visibility and the keys.
class ShortcutInfo : public kit::ui::Component {
 public:
  ShortcutInfo(Context& ctx, std::vector<ShortcutRow> rows);

  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override;

 private:
  Context& ctx_;
  std::vector<ShortcutRow> rows_;
};

// Whether a page's shortcut panel is open, the same on every page: i (either case, no
// Control or Alt) opens and closes it, Esc closes it while it is the keyboard's top
// holder. While open it holds the keyboard as an overlay; the page decides which of its
// own keys still work under it.
class ShortcutPanel {
 public:
  explicit ShortcutPanel(Context& ctx) : ctx_(ctx) {}
  ~ShortcutPanel() { ctx_.focus.release(this); }
  ShortcutPanel(const ShortcutPanel&) = delete;
  ShortcutPanel& operator=(const ShortcutPanel&) = delete;

  bool is_open() const { return ctx_.focus.holds(this); }
  void set_open(bool open);
  // i and Esc as above; true when the key opened or closed the panel.
  bool on_key(const kit::ui::Key& key);

 private:
  Context& ctx_;
};

}  // namespace quire::components
