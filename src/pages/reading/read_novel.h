#pragma once
// The read-novel page, written once over the Novel interface: the route gives the open
// operation (and, if it needs another, the finishing one); the page opens the novel in
// the background ("加载小说中..." after 200 ms), shows the chapter selector beside the
// content reader first, reads chapters on the runtime, and on leaving copies the
// position into the novel, writes its cache file and records it in the history.
//
// Layout: in chapter-select mode the selector is a left column of a third of the width
// (38 to 60 columns, so that its search box's placeholder fits, and never more than half)
// and the reader takes the rest; in read-aloud settings mode (T, when read-aloud is
// offered) the settings panel is a right column of the same width; in reading mode the
// reader takes the whole page. Chapter-select mode comes first when both are on.
//
// The page owns the reading position (chapter index and ReaderPosition) and hands it to
// the content reader; the read-aloud controller lives beside the reader as long as the
// page, across the modes, so reading aloud goes on in all of them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cache/history.h"
#include "components/loading.h"
#include "components/message_modal.h"
#include "components/shortcut_info.h"
#include "hooks/init_state.h"
#include "kit/ui/scope.h"
#include "novel/novel.h"
#include "pages/app_state.h"
#include "pages/reading/chapter_selector.h"
#include "pages/reading/content_reader.h"
#include "pages/reading/heading_menu.h"
#include "pages/reading/read_aloud.h"
#include "pages/reading/tts_setting.h"

namespace quire::pages {

// What an open operation yields: the novel with its chapter titles, its stored position
// and the text of its current chapter.
struct OpenedNovel {
  std::shared_ptr<novel::Novel> novel;
  std::vector<novel::ChapterTitle> titles;
  std::size_t chapter_index = 0;
  std::shared_ptr<const std::string> content;
  double line_percent = 0;
};

// The rest of an opening once the novel exists: titles, stored chapter, that chapter's
// text (waited for here: it runs on a worker), then the stored line percent.
Result<OpenedNovel> load_opened(std::shared_ptr<novel::Novel> novel);

// Runs on a worker of the runtime.
using OpenNovel = std::function<Result<OpenedNovel>()>;
// Writes the novel's cache file and records its entry into the page's copy of the
// history (saved) and into the shared one. Returns the message to end the program with
// when that fails.
using FinishNovel =
    std::function<std::optional<std::string>(novel::Novel&, std::size_t index, double line_percent,
                                             cache::History& copy, cache::History* shared)>;

// The finishing of every novel type: finish_reading, then record_progress.
std::optional<std::string> finish_novel(novel::Novel& novel, std::size_t index, double line_percent,
                                        cache::History& copy, cache::History* shared);

class ReadNovelPage : public kit::ui::Component {
 public:
  static constexpr const char* kOpening = "加载小说中...";
  static constexpr const char* kResplitting = "重新分章中...";

  ReadNovelPage(AppState& ctx, OpenNovel open, FinishNovel finish = finish_novel);
  // Finishing: a failure is posted to the loop as a panic, which ends the interface.
  ~ReadNovelPage() override;

  void layout(kit::draw::Rect area) override;
  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override;
  bool on_key(const kit::ui::Key& key) override;

  static const std::vector<components::ShortcutRow>& reading_rows();
  static const std::vector<components::ShortcutRow>& select_rows();
  static const std::vector<components::ShortcutRow>& tts_rows() {
    return TTSSettingPanel::help_rows();
  }

  // For tests.
  const std::shared_ptr<novel::Novel>& novel() const { return novel_; }
  std::size_t chapter_index() const { return index_; }
  double line_percent() const { return position_.percent(); }
  bool select_mode() const { return select_mode_; }
  bool tts_mode() const { return tts_mode_; }
  const TTSSettingPanel* tts_panel() const { return tts_panel_.get(); }
  bool help_shown() const { return panel_.is_open(); }
  bool content_loading() const { return content_loading_; }
  const std::shared_ptr<const std::string>& content() const { return content_; }
  std::optional<std::string> error() const;
  const ContentReader& reader() const { return reader_; }
  const ReadAloud& read_aloud() const { return read_aloud_; }
  const ChapterSelector* selector() const { return selector_.get(); }
  const HeadingMenu* heading_menu() const { return heading_menu_.get(); }
  bool resplitting() const { return resplit_view_ != nullptr; }

 private:
  // The opening's loading flag came on, or its result is there.
  void opening_changed();
  void set_error(const AppError& e);
  void load_content();
  void show_content(std::shared_ptr<const std::string> content);
  void next_chapter();
  void previous_chapter();
  void choose(std::size_t index);
  void set_select_mode(bool on);
  // r in the chapter selector: the heading patterns, for a local novel.
  void open_heading_menu();
  // Splits the local novel again with `rule` on a task; the reader stays in the chapter
  // holding its place.
  void resplit(novel::HeadingRule rule);
  // Copies the view's position into the novel, whose progress the frame shows.
  void sync_position();
  // The reader's area and the side panel's, as the mode lays them out.
  std::pair<kit::draw::Rect, kit::draw::Rect> areas(kit::draw::Rect area) const;

  AppState& ctx_;
  FinishNovel finish_;
  hooks::InitState<OpenedNovel> init_;

  std::shared_ptr<novel::Novel> novel_;
  std::optional<cache::History> history_;  // the page's copy, taken at opening
  std::vector<novel::ChapterTitle> titles_;
  std::size_t index_ = 0;
  ReaderPosition position_;
  std::shared_ptr<const std::string> content_;
  bool content_loading_ = true;  // the opening reads the first content
  std::uint64_t fetch_ = 0;      // the content fetch whose result counts
  std::stop_source fetch_stop_;  // stops that fetch
  bool select_mode_ = true;
  bool tts_mode_ = false;

  std::unique_ptr<components::MessageModal> error_;
  std::unique_ptr<components::Loading> opening_view_;
  components::ShortcutInfo reading_help_, select_help_, tts_help_;
  components::ShortcutPanel panel_{ctx_};
  ContentReader reader_;
  ReadAloud read_aloud_;
  std::unique_ptr<TTSSettingPanel> tts_panel_;         // made when first opened
  std::unique_ptr<ChapterSelector> selector_;          // while in chapter-select mode
  std::unique_ptr<HeadingMenu> heading_menu_;          // while the patterns are shown
  std::unique_ptr<components::Loading> resplit_view_;  // while a new split runs
  kit::ui::Scope scope_;
};

}  // namespace quire::pages
