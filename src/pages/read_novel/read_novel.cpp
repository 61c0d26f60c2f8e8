#include "pages/read_novel/read_novel.h"

#include <algorithm>

#include "components/theme_style.h"
#include "theme/theme.h"
#include "tts/config.h"

namespace quire::pages {

namespace draw = kit::draw;
using kit::ui::Key;
using kit::ui::KeyCode;

namespace {

// A third of the width, but wide enough for the search box's placeholder (36 columns and
// the frame) and never more than half.
int selector_width(int width) {
  return std::min(std::clamp(width / 3, 38, 60), width / 2);
}

}  // namespace

Result<OpenedNovel> load_opened(std::shared_ptr<novel::Novel> novel) {
  OpenedNovel opened;
  auto titles = novel->chapter_titles();
  if (!titles) return fail(titles.error());
  opened.titles = std::move(*titles);
  opened.chapter_index = novel->current_chapter_index();
  auto content = novel->content().join();
  if (!content) return fail(content.error());
  opened.content = std::make_shared<const std::string>(std::move(*content));
  // Only once the text is there, so that the view opens at the stored position.
  opened.line_percent = novel->line_percent();
  opened.novel = std::move(novel);
  return opened;
}

std::optional<std::string> finish_novel(novel::Novel& novel, std::size_t index, double line_percent,
                                        cache::History& copy, cache::History* shared) {
  auto entry = novel.finish_reading(index, line_percent);
  if (!entry) return "to_history_item failed: " + entry.error().text();
  if (auto saved = cache::record_progress(copy, shared, entry->key, entry->item); !saved)
    return "save history failed: " + saved.error().text();
  return std::nullopt;
}

const std::vector<components::ShortcutRow>& ReadNovelPage::reading_rows() {
  static const std::vector<components::ShortcutRow> rows = {
      {"切换章节选择模式", "Tab"}, {"打开TTS设置模式", "T"}, {"播放/暂停", "P"},
      {"增大音量", "+"},           {"减小音量", "-"},        {"向上滚动", "↑ / K"},
      {"向下滚动", "↓ / J"},       {"上一章", "← / H"},      {"下一章", "→ / L"},
      {"上一页", "PageUp"},        {"下一页", "PageDown"},   {"跳到开头", "Home"},
      {"跳到结尾", "End"},
  };
  return rows;
}

const std::vector<components::ShortcutRow>& ReadNovelPage::select_rows() {
  static const std::vector<components::ShortcutRow> rows = {
      {"切换阅读模式", "Tab"},   {"选择上一章", "↑ / K"}, {"选择下一章", "↓ / J"},
      {"确认选择章节", "Enter"}, {"搜索章节", "S"},
  };
  return rows;
}

ReadNovelPage::ReadNovelPage(kit::ui::Context& ctx, OpenNovel open, FinishNovel finish)
    : ctx_(ctx),
      finish_(std::move(finish)),
      init_(ctx.loop(), std::move(open)),
      reading_help_(ctx, reading_rows()),
      select_help_(ctx, select_rows()),
      tts_help_(ctx, tts_rows()),
      reader_(ctx),
      scope_(ctx.loop()) {
  auto& p = reader_.props();
  p.line_percent = &line_percent_;
  p.previous_chapter = [this](bool from_scroll) { previous_chapter(from_scroll); };
  p.next_chapter = [this] { next_chapter(); };
}

ReadNovelPage::~ReadNovelPage() {
  if (!novel_) return;
  try {
    novel_->set_position(index_, line_percent_);
    if (!history_) return;  // no history to record into: nothing is written
    auto* shared = ctx_.find<std::optional<cache::History>>();
    cache::History* shared_history = shared && *shared ? &**shared : nullptr;
    if (auto failure = finish_(*novel_, index_, line_percent_, *history_, shared_history)) {
      // Pages are destroyed inside the loop or after it; either way the loop runs what
      // was posted, and the panic leaves through it.
      ctx_.loop().post([message = *failure] { throw Panic(message); });
    }
  } catch (const std::exception& e) {
    ctx_.loop().post([message = std::string(e.what())] { throw Panic(message); });
  }
}

std::optional<std::string> ReadNovelPage::error() const {
  if (!error_) return std::nullopt;
  return error_->message();
}

void ReadNovelPage::set_error(const AppError& e) {
  // A later error replaces the dialog; nothing clears it while the page is shown.
  error_ = std::make_unique<components::MessageModal>(ctx_, "加载失败:" + e.text(), true);
}

void ReadNovelPage::adopt() {
  if (adopted_ || !init_.done()) return;
  adopted_ = true;
  content_loading_ = false;
  if (init_.error()) {
    set_error(*init_.error());
    return;
  }
  OpenedNovel opened = std::move(*init_.value());
  init_.value().reset();
  novel_ = std::move(opened.novel);
  titles_ = std::move(opened.titles);
  index_ = opened.chapter_index;
  content_ = std::move(opened.content);
  line_percent_ = opened.line_percent;
  if (auto* shared = ctx_.find<std::optional<cache::History>>(); shared && *shared)
    history_ = **shared;
  if (select_mode_) set_select_mode(true);
}

void ReadNovelPage::set_select_mode(bool on) {
  select_mode_ = on;
  if (!on) {
    selector_.reset();
  } else if (novel_ && !selector_) {
    // A new selector each time: its filter and search box start empty.
    selector_ = std::make_unique<ChapterSelector>(ctx_, titles_, index_,
                                                  [this](std::size_t i) { choose(i); });
  }
}

void ReadNovelPage::load_content() {
  content_loading_ = true;
  const std::uint64_t id = ++fetch_;
  scope_.spawn([task = novel_->content()] { return task.join(); },
               [this, id](const Result<std::string>& r) {
                 if (id != fetch_) return;  // a later chapter move fetches again
                 content_loading_ = false;
                 if (r) {
                   content_ = std::make_shared<const std::string>(*r);
                 } else {
                   set_error(r.error());  // the previous content stays
                 }
               });
}

void ReadNovelPage::next_chapter() {
  if (!novel_) return;
  auto moved = novel::next_chapter(*novel_, index_);
  if (!moved) return set_error(moved.error());
  if (!*moved) return;
  index_ = **moved;
  line_percent_ = 0;
  load_content();
}

void ReadNovelPage::previous_chapter(bool from_scroll) {
  if (!novel_) return;
  auto moved = novel::previous_chapter(*novel_, index_, from_scroll);
  if (!moved) return set_error(moved.error());
  if (!*moved) return;
  index_ = **moved;
  line_percent_ = 0;
  load_content();
}

void ReadNovelPage::choose(std::size_t index) {
  if (!novel_) return;
  if (auto set = novel_->set_chapter(index); !set) return set_error(set.error());
  index_ = index;
  // The selector is left when the key that chose has been handled (it is inside it now).
  select_mode_ = false;
  load_content();
}

void ReadNovelPage::render(kit::ui::Frame& frame, draw::Rect area) {
  adopt();
  if (init_.loading()) {
    if (!opening_view_) opening_view_ = std::make_unique<components::Loading>(ctx_, kOpening);
    opening_view_->render(frame, area);
    if (error_) error_->render(frame, area);
    return;
  }
  opening_view_.reset();

  auto& p = reader_.props();
  p.content = content_;
  p.loading = content_loading_;
  p.chapter_title.clear();
  p.progress_percent = 0;
  if (novel_) {
    // The novel follows the view, so that its progress (the line percent without
    // chapters) is the one on screen.
    novel_->set_position(index_, line_percent_);
    if (auto chapter = novel_->current_chapter()) p.chapter_title = chapter->title;
    if (auto progress = novel_->progress_percent()) p.progress_percent = *progress;
  }
  p.focused = !select_mode_ && !tts_mode_ && !show_help_;

  draw::Rect reader_area = area;
  if (!select_mode_ && tts_mode_) {
    const int w = selector_width(area.width);
    const auto cols =
        draw::split_columns(area, {draw::Constraint::fill(), draw::Constraint::length(w)});
    if (!tts_panel_) tts_panel_ = std::make_unique<TTSSettingPanel>(ctx_);
    tts_panel_->render(frame, cols[1]);
    reader_area = cols[0];
  } else if (select_mode_) {
    const int w = selector_width(area.width);
    const auto cols =
        draw::split_columns(area, {draw::Constraint::length(w), draw::Constraint::fill()});
    if (selector_) {
      selector_->set_active(!show_help_);
      selector_->render(frame, cols[0]);
    } else {
      const auto& theme = ctx_.get<theme::ThemeConfig>();
      draw::Block block = components::framed(theme.basic);
      block.title(draw::Line(ChapterSelector::kTitle));
      block.render(cols[0], frame.buffer());
    }
    reader_area = cols[1];
  }
  reader_.render(frame, reader_area);
  if (show_help_) {
    (select_mode_ ? select_help_ : tts_mode_ ? tts_help_ : reading_help_).render(frame, area);
  }
  if (error_) error_->render(frame, area);
}

bool ReadNovelPage::on_key(const Key& key) {
  adopt();
  // While the chapter search is typed every key goes to it, q too.
  const auto* input = ctx_.find<kit::ui::InputActive>();
  if (input && input->value) return selector_ && selector_->on_key(key);
  // The error dialog takes only q; the page's keys keep working under it.
  if (error_ && error_->on_key(key)) return true;
  if (key.code == KeyCode::Tab) {
    set_select_mode(!select_mode_);
    return true;
  }
  if (key.is_either_case('i')) {
    show_help_ = !show_help_;
    return true;
  }
  if (show_help_) return false;
  if (key.is_either_case('t') && ctx_.find<tts::TTSConfig>()) {
    tts_mode_ = !tts_mode_;
    return true;
  }
  if (select_mode_) {
    const bool used = selector_ && selector_->on_key(key);
    if (!select_mode_) selector_.reset();  // a chapter was chosen
    return used;
  }
  if (tts_mode_) return tts_panel_ && tts_panel_->on_key(key);
  return reader_.on_key(key);
}

}  // namespace quire::pages
