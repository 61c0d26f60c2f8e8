/*
 * Opens a novel in the background, keeps the reader, the reading aloud and the side panels on one
 * chapter and position, and records that position on leaving. The opening's result arrives in
 * opening_changed. After that every chapter move goes through load_content, which fetches, and
 * show_content, which hands the text on. sync_position writes index_ and position_ into the novel,
 * so both must be set before anything that calls it. The mode flags decide which panel layout,
 * render and on_key serve.
 */
#include "pages/reading/read_novel.h"

#include <algorithm>

#include "components/theme_style.h"
#include "novel/local_novel.h"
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
  // A width of 120 gives 40, 90 gives 38 (a third is 30), and 240 gives 60 (a third is 80). At 60
  // the lower bound of 38 would exceed half, so the result is 30.
  return std::min(std::clamp(width / 3, 38, 60), width / 2);
}

}  // namespace

// The first step that fails ends the opening with its error, and the caller gets no half-filled
// result. The fetch is given an empty stop token, so it cannot be cancelled from here.
Result<OpenedNovel> load_opened(std::shared_ptr<novel::Novel> novel) {
  OpenedNovel opened;
  auto titles = novel->chapter_titles();
  if (!titles) return fail(titles.error());
  opened.titles = std::move(*titles);
  opened.chapter_index = novel->current_chapter_index();
  // Already on a worker: the fetch runs here.
  auto content = novel->content_fetch()(std::stop_token{});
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
  // The history is touched only after the novel has produced its entry, so a failure above leaves
  // both histories as they were.
  if (auto saved = cache::record_progress(copy, shared, entry->key, entry->item); !saved)
    return "save history failed: " + saved.error().text();
  return std::nullopt;
}

const std::vector<components::ShortcutRow>& ReadNovelPage::reading_rows() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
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
      {"确认选择章节", "Enter"}, {"搜索章节", "S"},       {"重新分章", "R"},
  };
  return rows;
}

ReadNovelPage::ReadNovelPage(AppState& ctx, OpenNovel open, FinishNovel finish)
    : ctx_(ctx),
      finish_(std::move(finish)),
      init_(ctx.loop, std::move(open), [this] { opening_changed(); }),
      reading_help_(ctx, reading_rows()),
      select_help_(ctx, select_rows()),
      tts_help_(ctx, tts_rows()),

      reader_(ctx, &position_),
      read_aloud_(ctx, [this] { next_chapter(); }),
      scope_(ctx.loop) {
  auto& p = reader_.props();
  p.loading = content_loading_;
  p.previous_chapter = [this] { previous_chapter(); };
  p.next_chapter = [this] { next_chapter(); };
}

ReadNovelPage::~ReadNovelPage() {
  fetch_stop_.request_stop();
  // Without a novel the opening never succeeded, and there is no position to save.
  if (!novel_) return;
  // An exception leaving a destructor would terminate the program at once, so it is caught and its
  // message posted to the loop. The posted functions own their message, because the page is gone
  // when they run.
  try {
    const double percent = position_.percent();
    // The novel gets the position on screen first, so that finish_ works on a novel that agrees
    // with the index and percent passed to it.
    novel_->set_position(index_, percent);
    if (!history_) return;  // no history to record into: nothing is written
    cache::History* shared_history = ctx_.history ? &*ctx_.history : nullptr;
    if (auto failure = finish_(*novel_, index_, percent, *history_, shared_history)) {
      // Pages are destroyed inside the loop or after it; either way the loop runs what
      // was posted, and the panic leaves through it.
      ctx_.loop.post([message = *failure] { throw Panic(message); });
    }
  } catch (const std::exception& e) {
    ctx_.loop.post([message = std::string(e.what())] { throw Panic(message); });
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

void ReadNovelPage::opening_changed() {
  // This runs when the loading flag comes on as well as at the end, so a call before the end just
  // puts up the loading view, once.
  if (!init_.done()) {
    if (init_.loading() && !opening_view_)
      opening_view_ = std::make_unique<components::Loading>(ctx_, kOpening);
    return;
  }
  opening_view_.reset();
  content_loading_ = false;
  reader_.props().loading = false;
  if (init_.error()) {
    set_error(*init_.error());
    return;
  }
  OpenedNovel opened = std::move(*init_.value());
  init_.value().reset();
  novel_ = std::move(opened.novel);
  titles_ = std::move(opened.titles);
  index_ = opened.chapter_index;
  // This has to come before show_content, whose sync_position writes the view's percent into the
  // novel. With the position still at 0, the stored place would be overwritten.
  position_.restore(opened.line_percent);
  if (ctx_.history) history_ = *ctx_.history;
  show_content(std::move(opened.content));
  // The page starts in chapter-select mode, but set_select_mode builds no selector while there is
  // no novel. Calling it again now makes the one that was wanted.
  if (select_mode_) set_select_mode(true);
}

void ReadNovelPage::sync_position() {
  auto& p = reader_.props();
  // Cleared first, so that a novel without a current chapter or a known progress shows an empty
  // title and 0 instead of the last values.
  p.chapter_title.clear();
  p.progress_percent = 0;
  if (!novel_) return;
  // The novel follows the view, so that its progress (the line percent without
  // chapters) is the one on screen.
  novel_->set_position(index_, position_.percent());
  if (auto chapter = novel_->current_chapter()) p.chapter_title = chapter->title;
  if (auto progress = novel_->progress_percent()) p.progress_percent = *progress;
}

void ReadNovelPage::show_content(std::shared_ptr<const std::string> content) {
  // The reader and the reading aloud share this one string, so the byte range that read_aloud_
  // finds can be drawn by the reader without conversion.
  content_ = std::move(content);
  reader_.props().content = content_;
  read_aloud_.show_chapter(content_);
  sync_position();
}

void ReadNovelPage::set_select_mode(bool on) {
  select_mode_ = on;
  if (!on) {
    // This destroys the selector, so it must not be reached from inside the selector's own key
    // handling.
    selector_.reset();
  } else if (novel_ && !selector_) {
    // A new selector each time: its filter and search box start empty.
    selector_ = std::make_unique<ChapterSelector>(ctx_, titles_, index_,
                                                  [this](std::size_t i) { choose(i); });
    selector_->set_notice(novel_->heading_notice());
  }
}

void ReadNovelPage::open_heading_menu() {
  auto local = std::dynamic_pointer_cast<novel::LocalNovel>(novel_);
  // The cast gives null for other kinds of novel and before the opening has ended, and the key
  // then does nothing. A second split cannot start while one runs.
  if (!local || resplit_view_) return;
  heading_menu_ = std::make_unique<HeadingMenu>(
      ctx_, local->heading_rule(), [this](novel::HeadingRule rule) { resplit(std::move(rule)); });
}

void ReadNovelPage::resplit(novel::HeadingRule rule) {
  auto local = std::dynamic_pointer_cast<novel::LocalNovel>(novel_);
  if (!local) return;
  // Chapter index and percent mean nothing in the new list, so the place is carried over as a byte
  // position, which does not depend on how the text is split.
  const std::uint64_t at = local->byte_position(index_, position_.percent());
  resplit_view_ = std::make_unique<components::Loading>(ctx_, kResplitting);
  // The captured pointer keeps the novel alive for as long as the task needs it.
  scope_.spawn([local, rule = std::move(rule), at] { return local->split_again(rule, at); },
               [this, local](const Result<novel::Resplit>& r) {
                 resplit_view_.reset();
                 if (!r) return set_error(r.error());
                 // The titles and the index are read after the new split is applied, so that both
                 // describe the new list.
                 local->apply(*r);
                 auto titles = local->chapter_titles();
                 if (!titles) return set_error(titles.error());
                 titles_ = std::move(*titles);
                 index_ = local->current_chapter_index();
                 // The next opening keeps the new list and its pattern.
                 scope_.spawn(
                     [local, record = local->to_cache()] { return local->save_record(record); },
                     [](const Result<void>&) {});
                 // The old selector was built from the old titles and index, so it is dropped and,
                 // in select mode, made anew.
                 selector_.reset();
                 if (select_mode_) set_select_mode(true);
                 // Read before load_content, whose sync_position still writes the old view's
                 // percent into the novel and would replace the new one. The value is restored
                 // into the view afterwards, and show_content then copies it back to the novel.
                 const double percent = local->line_percent();
                 load_content();
                 position_.restore(percent);
               });
}

void ReadNovelPage::load_content() {
  content_loading_ = true;
  reader_.props().loading = true;
  read_aloud_.chapter_requested();
  sync_position();
  // Asking a fetch to stop does not ensure that its result stays away, so each fetch has a number.
  // After two quick moves with numbers 4 and 5, the result of 4 finds fetch_ at 5 and is ignored,
  // and the page stays in its loading state until 5 arrives.
  const std::uint64_t id = ++fetch_;
  // The fetch a move has made pointless stops (its request too); leaving the page stops
  // the one still running.
  fetch_stop_.request_stop();
  fetch_stop_ = std::stop_source();
  auto fetch = novel_->content(fetch_stop_.get_token());
  scope_.watch(fetch, [this, id](const Result<std::string>& r) {
    if (id != fetch_) return;  // a later chapter move fetches again
    content_loading_ = false;
    reader_.props().loading = false;
    if (r) {
      show_content(std::make_shared<const std::string>(*r));
    } else {
      set_error(r.error());  // the previous content stays
      // This is the pointer read_aloud_ already holds, so the call ends its waiting without
      // stopping the sound.
      read_aloud_.show_chapter(content_);
    }
  });
}

void ReadNovelPage::next_chapter() {
  if (!novel_) return;
  auto moved = novel::next_chapter(*novel_, index_);
  if (!moved) return set_error(moved.error());
  // There are three outcomes: an error, a new index, or an empty value when there is no chapter to
  // move to, which leaves the page as it is.
  if (!*moved) return;
  index_ = **moved;
  // Reset before load_content, which copies the position into the novel at once.
  position_.reset();
  load_content();
}

void ReadNovelPage::previous_chapter() {
  if (!novel_) return;
  auto moved = novel::previous_chapter(*novel_, index_);
  if (!moved) return set_error(moved.error());
  if (!*moved) return;
  index_ = **moved;
  // Going back also opens the chapter at its top, not at its end.
  position_.reset();
  load_content();
}

void ReadNovelPage::choose(std::size_t index) {
  if (!novel_) return;
  // If the novel refuses the index, index_ and the mode stay unchanged, so the selector remains
  // open under the error.
  if (auto set = novel_->set_chapter(index); !set) return set_error(set.error());
  index_ = index;
  // The selector is left when the key that chose has been handled (it is inside it now).
  select_mode_ = false;
  load_content();
}

// The pair is always the reader's area and then the side panel's, though the selector's column
// lies on the left. layout and render both call this, so they agree on the areas for the same
// mode.
std::pair<draw::Rect, draw::Rect> ReadNovelPage::areas(draw::Rect area) const {
  const int w = selector_width(area.width);
  if (select_mode_) {
    const auto cols =
        draw::split_columns(area, {draw::Constraint::length(w), draw::Constraint::fill()});
    return {cols[1], cols[0]};
  }
  if (tts_mode_) {
    const auto cols =
        draw::split_columns(area, {draw::Constraint::fill(), draw::Constraint::length(w)});
    return {cols[0], cols[1]};
  }
  return {area, draw::Rect{}};
}

void ReadNovelPage::layout(draw::Rect area) {
  if (init_.loading()) return;
  auto& p = reader_.props();
  // on_key reads this flag later, so the reading keys depend on the state at the last layout.
  p.focused = !select_mode_ && !tts_mode_ && !panel_.is_open();
  // The highlight and status are fetched anew at each layout, so read_aloud_ needs no link back to
  // the reader.
  p.highlight = read_aloud_.highlight();
  p.status = read_aloud_.status();
  const auto [reader_area, side] = areas(area);
  if (select_mode_ && selector_) {
    selector_->set_active(!panel_.is_open());
    selector_->layout(side);
  } else if (!select_mode_ && tts_mode_ && tts_panel_) {
    tts_panel_->layout(side);
  }
  reader_.layout(reader_area);
  if (heading_menu_) heading_menu_->layout(area);
}

void ReadNovelPage::render(kit::ui::Frame& frame, draw::Rect area) const {
  if (init_.loading()) {
    if (opening_view_) opening_view_->render(frame, area);
    if (error_) error_->render(frame, area);
    return;
  }
  const auto [reader_area, side] = areas(area);
  if (!select_mode_ && tts_mode_) {
    if (tts_panel_) tts_panel_->render(frame, side);
  } else if (select_mode_) {
    if (resplit_view_) {
      resplit_view_->render(frame, side);
    } else if (selector_) {
      selector_->render(frame, side);
    } else {
      // There is no selector when the opening failed, so an empty frame with its title fills the
      // column.
      const auto& theme = ctx_.theme;
      draw::Block block = components::framed(theme.basic);
      block.title(draw::Line(ChapterSelector::kTitle));
      block.render(side, frame.buffer());
    }
  }
  reader_.render(frame, reader_area);
  if (panel_.is_open()) {
    (select_mode_ ? select_help_ : tts_mode_ ? tts_help_ : reading_help_).render(frame, area);
  }
  // Drawn after the help, so the menu covers it, and the error dialog comes last, above
  // everything.
  if (heading_menu_) heading_menu_->render(frame, area);
  if (error_) error_->render(frame, area);
}

bool ReadNovelPage::on_key(const Key& key) {
  if (heading_menu_) {
    heading_menu_->on_key(key);
    // The menu is destroyed here, after its on_key has returned, because its choice callback runs
    // inside that call.
    if (heading_menu_->done()) heading_menu_.reset();
    return true;
  }
  // While the chapter search is typed every key goes to it, q too.
  if (ctx_.focus.text_input()) return selector_ && selector_->on_key(key);
  // The error dialog takes only q; the page's keys keep working under it.
  if (error_ && error_->on_key(key)) return true;
  if (key.code == KeyCode::Tab) {
    set_select_mode(!select_mode_);
    return true;
  }
  if (panel_.on_key(key)) return true;
  // Under the open help the page's keys do nothing, and a key the panel does not take is reported
  // as unused.
  if (panel_.is_open()) return false;
  if (key.is_either_case('t') && ctx_.read_aloud) {
    // In select mode this changes just the flag, since the selector's column comes first. The
    // panel is kept when closed and is there again at the next T.
    tts_mode_ = !tts_mode_;
    if (tts_mode_ && !tts_panel_) tts_panel_ = std::make_unique<TTSSettingPanel>(ctx_);
    return true;
  }
  if (select_mode_) {
    if (key.is_either_case('r') && selector_ && !selector_->editing()) {
      open_heading_menu();
      return true;
    }
    if (resplit_view_) return true;  // the list is being replaced
    const bool used = selector_ && selector_->on_key(key);
    // choose clears select_mode_ from inside the selector's on_key, so the selector can be
    // destroyed only now.
    if (!select_mode_) selector_.reset();  // a chapter was chosen
    return used;
  }
  if (tts_mode_) {
    const bool used = tts_panel_ && tts_panel_->on_key(key);
    // Called after every key, used or not. It compares the voice with the one playing, so an
    // unchanged setting restarts nothing.
    read_aloud_.settings_changed();
    return used;
  }
  if (!reader_.props().focused) return false;
  if (key.is('p')) {
    read_aloud_.toggle();
    return true;
  }
  if (key.is('+') || key.is('-')) {
    read_aloud_.step_volume(key.is('+'));
    return true;
  }
  const std::size_t line = position_.line();
  const bool used = reader_.on_key(key);
  // The title and progress are worked out again only when the first visible line has moved. The
  // chapter keys need no help here, since load_content syncs by itself.
  if (position_.line() != line) sync_position();
  return used;
}

}  // namespace quire::pages
