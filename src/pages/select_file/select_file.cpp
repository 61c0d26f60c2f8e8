#include "pages/select_file/select_file.h"

#include <system_error>

#include "cache/history.h"
#include "components/theme_style.h"
#include "kit/draw/paragraph.h"
#include "kit/ui/router.h"
#include "pages/routes.h"
#include "text/utf8.h"
#include "theme/theme.h"

namespace quire::pages {

namespace draw = kit::draw;
namespace fs = std::filesystem;
using components::ValidationStatus;
using kit::ui::Key;
using kit::ui::KeyCode;

namespace {

std::optional<fs::path> start_folder(const AppState& ctx) {
  if (const auto* p = ctx.router.state<fs::path>()) return *p;
  if (ctx.browser.folder) return ctx.browser.folder;  // the folder last browsed
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::nullopt;
  return cwd;
}

// A folder that could not be read stands greyed, with "无法读取" after its name.
std::vector<draw::TreeItem> to_tree(const std::vector<novel::TreeItem>& items) {
  std::vector<draw::TreeItem> out;
  out.reserve(items.size());
  const draw::Style grey = draw::Style{}.with_fg(draw::Named::DarkGray);
  for (const auto& item : items) {
    draw::Line label =
        item.unreadable
            ? draw::Line({draw::Span(item.label, grey),
                          draw::Span(std::string(" ") + novel::kUnreadableFolder, grey)})
            : draw::Line(item.label);
    out.push_back({item.id, std::move(label), to_tree(item.children)});
  }
  return out;
}

// Takes one id per level: for a path of two ids the first is sought among the roots, the second
// among the children of that match. An empty path (nothing selected) or an id absent from its
// level gives null. The pointer refers into `items` and dies when they are replaced.
const novel::TreeItem* find(const std::vector<novel::TreeItem>& items, const draw::TreePath& path) {
  const std::vector<novel::TreeItem>* level = &items;
  const novel::TreeItem* found = nullptr;
  for (const auto& id : path) {
    // Cleared on each level, so that a miss is not mistaken for the parent found one level up.
    found = nullptr;
    for (const auto& item : *level) {
      if (item.id == id) {
        found = &item;
        break;
      }
    }
    if (!found) return nullptr;
    level = &found->children;
  }
  return found;
}

// The text of a path as the input shows it (bytes that are not UTF-8 replaced).
std::string path_text(const fs::path& p) {
  return text::to_valid_utf8(p.string());
}

}  // namespace

const std::vector<components::ShortcutRow>& SelectFilePage::help_rows() {
  static const std::vector<components::ShortcutRow> rows = {
      {"展开文件夹", "L / ► / Enter"}, {"折叠文件夹", "H / ◄"},   {"选择下一个", "J / ▼"},
      {"选择上一个", "K / ▲"},         {"选择小说文件", "Enter"}, {"开始输入路径", "S"},
  };
  return rows;
}

SelectFilePage::SelectFilePage(AppState& ctx)
    : ctx_(ctx),
      folder_(start_folder(ctx)),
      input_(ctx, components::SearchInputProps{
                      .value = {},
                      .placeholder = kPlaceholder,
                      .validate =
                          [](const std::string& text) {
                            auto check = novel::check_novel_path(text);
                            return std::pair{
                                check.valid ? ValidationStatus::Valid : ValidationStatus::Invalid,
                                check.message};
                          },
                      .on_submit = [this](const std::string& text) { return submit(text); },
                      .on_clear = {},
                  }),
      help_(ctx, help_rows()),

      scope_(ctx.loop) {
  if (folder_) scan();
}

void SelectFilePage::scan() {
  scanning_ = true;
  loading_ = std::make_unique<components::Loading>(ctx_, kScanning);
  const std::uint64_t id = ++scan_id_;
  scope_.spawn([path = *folder_] { return novel::FileList::scan(path); },
               [this, id](const Result<novel::FileList>& r) {
                 if (id != scan_id_) return;  // a newer scan is running
                 scanning_ = false;
                 loading_.reset();
                 if (r) {
                   show_scan(*r);
                 } else {
                   error_ = std::make_unique<components::MessageModal>(
                       ctx_, "加载失败:" + r.error().text(), true);
                 }
               });
}

void SelectFilePage::show_scan(novel::FileList list) {
  items_ = list.tree();
  tree_ = to_tree(items_);
  listed_ = true;
  // The tree as it was left when it is the same folder again, else every folder collapsed.
  tree_state_ = {};
  if (ctx_.browser.folder && folder_ && *ctx_.browser.folder == *folder_)
    tree_state_ = ctx_.browser.tree;
  if (!tree_state_.selected_item(tree_)) tree_state_.select_first(tree_);
}

SelectFilePage::~SelectFilePage() {
  if (listed_ && folder_) ctx_.browser = BrowserMemory{folder_, tree_state_};
}

bool SelectFilePage::submit(const std::string& text) {
  std::error_code ec;
  const fs::path path(text);
  (void)fs::status(path, ec);
  if (ec) return false;  // cannot be looked up: editing goes on
  const bool changed = !folder_ || *folder_ != path;
  folder_ = path;
  if (ctx_.history) ctx_.history->set_local_path(path);
  if (changed) scan();
  return true;
}

const novel::TreeItem* SelectFilePage::selected() const {
  return find(items_, tree_state_.selected());
}

draw::Block SelectFilePage::tree_block() const {
  const auto& theme = ctx_.theme;
  draw::Block block = components::framed(theme.basic);
  block.title(draw::Line("选择小说文件"));
  block.title_bottom(draw::Line("按i显示快捷键"), draw::Alignment::Right);
  return block;
}

draw::Tree SelectFilePage::tree_widget() const {
  const auto& theme = ctx_.theme;
  return draw::Tree(tree_)
      .block(tree_block())
      .style(theme.basic.text)
      .highlight_style(theme.highlight)
      .highlight_symbol("> ");
}

void SelectFilePage::layout(draw::Rect area) {
  const auto rows = draw::split_rows(area, {draw::Constraint::length(3), draw::Constraint::fill()});
  input_.props().value = folder_ ? path_text(*folder_) : std::string();
  input_.layout(rows[0]);
  if (!scanning_ && !(listed_ && tree_.empty()) && (listed_ || folder_))
    tree_widget().layout(rows[1], tree_state_);
}

void SelectFilePage::render(kit::ui::Frame& frame, draw::Rect area) const {
  const auto& theme = ctx_.theme;
  const auto rows = draw::split_rows(area, {draw::Constraint::length(3), draw::Constraint::fill()});
  input_.render(frame, rows[0]);

  const draw::Block block = tree_block();
  if (scanning_) {
    const draw::Rect inner = draw::render_framed(rows[1], frame.buffer(), {}, block);
    if (loading_) loading_->render(frame, inner);
  } else if (listed_ && tree_.empty()) {
    const draw::Rect inner = draw::render_framed(rows[1], frame.buffer(), {}, block);
    draw::Paragraph para(kNoFiles, theme.empty);
    para.alignment(draw::Alignment::Center).wrap();
    const int h = static_cast<int>(para.line_count(inner.width));
    para.render({inner.x, inner.y + std::max(0, (inner.height - h) / 2), inner.width,
                 std::min(h, inner.height)},
                frame.buffer());
  } else if (!listed_ && !folder_) {
    const draw::Rect inner = draw::render_framed(rows[1], frame.buffer(), {}, block);
    draw::Paragraph(kNoFiles, theme.empty)
        .alignment(draw::Alignment::Center)
        .wrap()
        .render(inner, frame.buffer());
  } else {
    frame.render(tree_widget(), rows[1], tree_state_);
  }
  if (error_) error_->render(frame, area);
  if (panel_.is_open()) help_.render(frame, area);
}

bool SelectFilePage::tree_key(const Key& key) {
  if (key.code == KeyCode::Down || key.is_either_case('j')) {
    tree_state_.select_next(tree_);
    return true;
  }
  if (key.code == KeyCode::Up || key.is_either_case('k')) {
    tree_state_.select_previous(tree_);
    return true;
  }
  if (key.code == KeyCode::Right || key.is_either_case('l')) {
    tree_state_.key_right();
    return true;
  }
  if (key.code == KeyCode::Left || key.is_either_case('h')) {
    tree_state_.key_left();
    return true;
  }
  if (key.code == KeyCode::Enter) {
    if (const novel::TreeItem* item = selected()) {
      if (item->folder) {
        tree_state_.key_right();
      } else {
        ctx_.router.navigate(routes::kLocalNovel, item->path);
      }
    }
    return true;
  }
  return false;
}

bool SelectFilePage::on_key(const Key& key) {
  // While the path is typed every key goes to the input, q too.
  if (input_.editing()) return input_.on_key(key);
  // Under the error dialog the page's keys keep working; the dialog itself takes only q.
  if (error_ && error_->on_key(key)) return true;
  if (panel_.on_key(key) || panel_.is_open()) return true;
  if (input_.on_key(key)) return true;  // s starts editing
  return tree_key(key);
}

}  // namespace quire::pages
