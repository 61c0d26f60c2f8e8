#pragma once
// The novel file browser ("/select-file"): the tree of the ".txt" files under a folder,
// a path input to scan another folder, and opening a file in "/local-novel".
//
// Start folder: the route's path, else the working directory. When neither exists no
// scan runs and the page asks for a path (the empty-list text says to press s).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/loading.h"
#include "components/message_modal.h"
#include "components/search_input.h"
#include "components/shortcut_info.h"
#include "kit/draw/tree.h"
#include "kit/ui/scope.h"
#include "novel/file_list.h"
#include "pages/app_state.h"

namespace quire::pages {

class SelectFilePage : public kit::ui::Component {
 public:
  static constexpr const char* kScanning = "搜索小说中...";
  static constexpr const char* kNoFiles =
      "未搜索到小说文件，请确认路径是否正确，或按s 开始输入路径";
  static constexpr const char* kPlaceholder = "按s 开始输入小说文件夹路径";

  explicit SelectFilePage(AppState& ctx);
  // Leaves the folder and the tree for the next visit.
  ~SelectFilePage() override;

  void layout(kit::draw::Rect area) override;
  void render(kit::ui::Frame& frame, kit::draw::Rect area) const override;
  bool on_key(const kit::ui::Key& key) override;

  const std::optional<std::filesystem::path>& folder() const { return folder_; }
  bool scanning() const { return scanning_; }
  const kit::draw::TreeState& tree_state() const { return tree_state_; }
  static const std::vector<components::ShortcutRow>& help_rows();

 private:
  // Starts the scan of the folder path; a later scan's result replaces an earlier one's.
  void scan();
  void show_scan(novel::FileList list);
  // The submit rule of the path input.
  bool submit(const std::string& text);
  // The file or folder item under the cursor.
  const novel::TreeItem* selected() const;
  bool tree_key(const kit::ui::Key& key);
  kit::draw::Block tree_block() const;
  kit::draw::Tree tree_widget() const;

  AppState& ctx_;
  std::optional<std::filesystem::path> folder_;
  std::vector<novel::TreeItem> items_;  // the last successful scan
  std::vector<kit::draw::TreeItem> tree_;
  bool listed_ = false;  // a scan has succeeded
  kit::draw::TreeState tree_state_;
  bool scanning_ = false;
  std::uint64_t scan_id_ = 0;
  std::unique_ptr<components::MessageModal> error_;
  components::SearchInput input_;
  components::ShortcutInfo help_;
  components::ShortcutPanel panel_{ctx_};
  std::unique_ptr<components::Loading> loading_;
  kit::ui::Scope scope_;
};

}  // namespace quire::pages
