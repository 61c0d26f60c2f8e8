#pragma once
// The chapter selector: the search box above the list "目录" of chapter titles, with the
// counter (highlighted row / rows) on the list's lower edge. The box filters the list
// when a text is submitted: "$N" (or "$+N") keeps the chapter of index N, any other text
// the titles that hold it. Choosing a row passes that chapter's own index.
//
// A filter puts the highlight on its first row; clearing the filter (Esc) puts it back on
// the current chapter, where it started.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "components/context.h"
#include "components/list_select.h"
#include "components/search_input.h"
#include "novel/novel.h"

namespace quire::pages {

class ChapterSelector : public kit::ui::Component {
 public:
  static constexpr const char* kPlaceholder = "按s搜索章节,以$开头输入数字表示索引";
  static constexpr const char* kTitle = "目录";

  // The highlight starts on `current`.
  ChapterSelector(components::Context& ctx, std::vector<novel::ChapterTitle> titles,
                  std::size_t current, std::function<void(std::size_t)> on_choose);

  // Keys are taken only while active.
  void set_active(bool active);
  // One line between the search box and the list (how the chapters were split).
  void set_notice(std::optional<std::string> notice) { notice_ = std::move(notice); }
  const std::optional<std::string>& notice() const { return notice_; }

  void layout(kit::draw::Rect area) override;
  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override;
  bool on_key(const kit::ui::Key& key) override;

  const std::string& filter() const { return filter_; }
  const std::vector<novel::ChapterTitle>& filtered() const { return filtered_; }
  std::optional<std::size_t> highlighted() const { return selected_; }
  // "3/120": the highlighted row (1 when none) and the number of rows.
  std::string counter() const;
  bool editing() const { return search_.editing(); }

  // Makes `filter` the filter text (what submitting it does).
  void apply_filter(std::string filter);

 private:
  // Filters with `filter`; without a filter `chapter` is highlighted, else the first row.
  void refilter(std::string filter, std::optional<std::size_t> chapter);
  // The search box, the notice line (empty without a notice) and the list.
  std::array<kit::draw::Rect, 3> areas(kit::draw::Rect area) const;

  std::vector<novel::ChapterTitle> titles_;
  std::size_t current_;
  std::string filter_;
  std::vector<novel::ChapterTitle> filtered_;
  std::optional<std::size_t> selected_;  // a row of `filtered_`
  std::function<void(std::size_t)> on_choose_;
  components::SearchInput search_;
  components::Select list_;
  bool active_ = true;
  std::optional<std::string> notice_;
  const theme::ThemeConfig& theme_;
};

}  // namespace quire::pages
