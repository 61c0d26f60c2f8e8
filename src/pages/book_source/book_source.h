#pragma once
// The book-source manager ("/book-source"): the imported sources (open, delete) and the
// import of new ones from a web address or a local file.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "book_source/book_source.h"
#include "book_source/book_source_cache.h"
#include "components/confirm_prompt.h"
#include "components/list_select.h"
#include "components/search_input.h"
#include "components/shortcut_info.h"
#include "kit/ui/scope.h"
#include "pages/app_state.h"

namespace quire::pages {

// "最后更新:" text of a lastUpdateTime (milliseconds since the epoch) in UTC; empty when
// out of range.
std::string format_update_time(std::uint64_t millis);
// Whether an address may be submitted: it starts with "http" or names an existing path.
bool accepted_source_address(const std::string& address);
// The candidates of an address: a plain GET for http addresses, else the file's text;
// then the document rules. An empty address gives no candidates.
Result<std::vector<book_source::BookSource>> load_source_document(const std::string& address,
                                                                  std::stop_token st = {});

class BookSourcePage : public kit::ui::Component {
 public:
  enum class Mode { Select, Import };
  static constexpr const char* kPlaceholder = "按s输入书源地址 (支持 http, https, file)";

  explicit BookSourcePage(AppState& ctx);

  void layout(kit::draw::Rect area) override;
  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override;
  bool on_key(const kit::ui::Key& key) override;

  Mode mode() const { return mode_; }
  const components::ListCursor& cursor() const { return cursor_; }
  bool confirm_open() const { return confirm_.is_open(); }
  bool loading() const { return loading_; }

 private:
  std::optional<book_source::BookSourceCache>& cache();
  bool editing() const;
  bool on_select_key(const kit::ui::Key& key);
  bool on_import_key(const kit::ui::Key& key);
  void delete_selected();
  void start_load(const std::string& address);
  // Draws one source in three lines (and the check mark of a candidate).
  components::ItemView source_view(const book_source::BookSource& s, bool current,
                                   std::optional<bool> ticked);

  AppState& ctx_;
  Mode mode_ = Mode::Select;
  // Select mode.
  components::ListCursor cursor_;
  components::ListSelect<std::size_t> sources_;
  components::ConfirmPrompt confirm_;
  // Import mode.
  std::string address_;
  components::SearchInput input_;
  std::vector<book_source::BookSource> candidates_;
  std::optional<std::string> load_error_;
  bool loading_ = false;
  std::uint64_t load_id_ = 0;  // only the latest load's result is kept
  components::MultiListSelect<std::size_t> candidate_list_;
  components::ShortcutInfo select_help_, import_help_;
  components::ShortcutPanel panel_{ctx_};
  kit::ui::Scope scope_;
};

}  // namespace quire::pages
