/*
 * Manages the book sources in two modes that Tab switches: one lists the imported sources, the
 * other loads candidates from an address and imports the ticked ones. A submitted address goes
 * through start_load to load_source_document in a task, whose result fills candidates_ or
 * load_error_. The lists hold only indexes into the cache or the candidates, so layout rebuilds
 * their items from the current data and the callbacks check each index before using it. Imports
 * and deletions change the cache shared through AppState and save it right away.
 */
#include "pages/book_source/book_source.h"

#include <ctime>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "book_source/http_client.h"
#include "cache/json_file.h"
#include "components/theme_style.h"
#include "kit/draw/paragraph.h"
#include "kit/ui/router.h"
#include "pages/routes.h"
#include "text/utf8.h"
#include "theme/theme.h"

namespace quire::pages {

namespace draw = kit::draw;
namespace fs = std::filesystem;
using book_source::BookSource;
using kit::ui::Key;
using kit::ui::KeyCode;

// Milliseconds are cut to whole seconds, so 1'700'000'000'999 gives "2023-11-14 22:13:20". Zero is
// in range and gives "1970-01-01 00:00:00", not an empty text.
std::string format_update_time(std::uint64_t millis) {
  const std::uint64_t secs = millis / 1000;
  // time_t and the calendar hold years up to 9999 here; later moments show nothing.
  if (secs > 253402300799ULL) return {};
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!::gmtime_r(&t, &tm)) return {};
  char buf[32];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm) == 0) return {};
  return buf;
}

bool accepted_source_address(const std::string& address) {
  if (address.starts_with("http")) return true;
  // With an error_code, exists() reports a failed lookup as false where the other overload would
  // throw. This runs as the user types or submits, so a path that cannot be looked up simply
  // counts as not accepted.
  std::error_code ec;
  return !address.empty() && fs::exists(fs::path(address), ec);
}

Result<std::vector<BookSource>> load_source_document(const std::string& address,
                                                     std::stop_token st) {
  // Trimmed before the kind of address is chosen, so blanks around it affect neither the prefix
  // test nor the file name. An address of blanks alone succeeds with an empty list.
  const std::string trimmed(text::trim_white_space(address));
  if (trimmed.empty()) return std::vector<BookSource>{};
  std::string body;
  if (trimmed.starts_with("http")) {
    // A plain request: none of a source's own settings.
    auto client = book_source::HttpClient::create(BookSource{});
    if (!client) return fail(book_source::to_app_error(client.error()));
    auto got = client->get(trimmed, st);
    if (!got) return fail(book_source::to_app_error(got.error()));
    body = std::move(*got);
  } else {
    std::error_code ec;
    // A directory is told apart before reading, so that it gets its own message.
    if (fs::is_directory(trimmed, ec)) return fail(AppError::io("Is a directory (os error 21)"));
    auto text = cache::read_stored_file(trimmed);
    if (!text) return fail(text.error());
    // Two layers are unwrapped here: the outer one fails on a read error, while an empty inner one
    // stands for a file that is not there.
    if (!*text) return fail(AppError::io("No such file or directory (os error 2)"));
    body = std::move(**text);
  }
  auto sources = book_source::parse_book_source_document(body);
  if (!sources) return fail(book_source::to_app_error(sources.error()));
  return std::move(*sources);
}

BookSourcePage::BookSourcePage(AppState& ctx)
    : ctx_(ctx),
      sources_(
          ctx,
          [this](const components::ListItem<std::size_t>& item, std::size_t, bool current) {
            // The index was stored at the last layout and the cache may have changed since, so it
            // is checked again. The blank view keeps the three-line height of source_view.
            auto& c = cache();
            if (!c || item.value >= c->book_sources.size()) return components::ItemView{3, {}};
            return source_view(c->book_sources[item.value], current, std::nullopt);
          },
          [this](const components::ListItem<std::size_t>& item) {
            auto& c = cache();
            if (!c || item.value >= c->book_sources.size()) return;
            // A copy is handed over, so the next page does not depend on the cache's vector, whose
            // elements move when a source is imported or deleted.
            ctx_.router.navigate(routes::kSelectBooks, BookSource(c->book_sources[item.value]));
          },
          &cursor_),
      confirm_(ctx, "警告", "确认删除该书源吗？"),
      input_(ctx, components::SearchInputProps{
                      .placeholder = kPlaceholder,
                      .validate =
                          [](const std::string& text) {
                            if (accepted_source_address(text))
                              return std::pair{components::ValidationStatus::Valid, std::string()};
                            return std::pair{components::ValidationStatus::Invalid,
                                             std::string("请输入正确的书源地址")};
                          },
                      .on_submit =
                          [this](const std::string& text) {
                            // The same test as in validate, made again at submission; false
                            // refuses the text, and then neither address_ nor the candidates
                            // change.
                            if (!accepted_source_address(text)) return false;
                            address_ = text;
                            start_load(text);
                            return true;
                          },
                  }),
      candidate_list_(
          ctx,
          [this](const components::ListItem<std::size_t>& item, std::size_t, bool current,
                 bool ticked) {
            if (item.value >= candidates_.size()) return components::ItemView{3, {}};
            return source_view(candidates_[item.value], current, ticked);
          },
          [this](std::vector<std::size_t> chosen) {
            // The chosen values are indexes into candidates_. All of them are imported first and
            // the cache is saved once afterwards.
            auto& c = cache();
            if (!c) return;
            for (std::size_t i : chosen)
              if (i < candidates_.size()) c->import_source(candidates_[i]);
            (void)c->save();  // kept on disk at once; the save at the end reports failures
          }),
      select_help_(ctx, {{"切换导入书源模式", "Tab"},
                         {"删除书源", "D"},
                         {"上下移动", "J / K / ↑ / ↓"},
                         {"选择书源", "Enter"}}),
      import_help_(ctx, {{"切换仅选择模式", "Tab"},
                         {"输入书源地址", "S"},
                         {"选择/取消条目", "空格"},
                         {"确认导入/选择", "Enter"},
                         {"上下移动", "J / K / ↑ / ↓"}}),
      scope_(ctx.loop) {
  sources_.set_top_title(components::ListTitle{draw::Line("选择书源 (回车确认)")});
  sources_.set_empty_message("暂无书源，请先导入书源");
  candidate_list_.set_top_title(
      components::ListTitle{draw::Line("选择要导入的书源 (空格选择, 回车确认)")});
  candidate_list_.set_loading_tip("加载中...");
}

std::optional<book_source::BookSourceCache>& BookSourcePage::cache() {
  return ctx_.book_sources;
}

bool BookSourcePage::editing() const {
  return input_.editing();
}

// The returned closure copies the name, address and time text, so it stays valid when the source
// itself is changed or removed; only the theme is held by reference. `ticked` has three states:
// nullopt draws no mark and leaves the text its full width, while true and false draw the two
// marks.
components::ItemView BookSourcePage::source_view(const BookSource& s, bool current,
                                                 std::optional<bool> ticked) {
  const auto& theme = ctx_.theme;
  return {
      3, [&theme, current, ticked, name = s.book_source_name, url = s.book_source_url,
          updated = format_update_time(s.last_update_time)](draw::Buffer& buf, draw::Rect r) {
        const draw::Style over = current ? theme.highlight : draw::Style{};
        draw::Rect text_area = r;
        if (ticked) {
          // Three columns on the right are kept for the mark: a width of 40 leaves 37 for text,
          // and a width under 3 leaves 0 instead of a negative number.
          text_area.width = std::max(0, r.width - 3);
          draw::render_line(buf, r.row(0), draw::Line(*ticked ? "✔" : "☐", theme.selected),
                            draw::Alignment::Right);
        }
        draw::render_line(buf, text_area.row(0),
                          draw::Line(name, theme.basic.text.add(draw::Modifier::BOLD).patch(over)),
                          draw::Alignment::Left);
        draw::render_line(buf, text_area.row(1),
                          draw::Line("网址:" + url, theme.basic.text.patch(over)),
                          draw::Alignment::Left);
        draw::render_line(buf, text_area.row(2),
                          draw::Line("最后更新:" + updated, theme.basic.border_info.patch(over)),
                          draw::Alignment::Left);
      }};
}

void BookSourcePage::start_load(const std::string& address) {
  // Each load takes a new number and its callback compares it with the newest. If address A gets 1
  // and B then gets 2, A's result finds 1 != 2 and is dropped, and loading_ stays true until B's
  // arrives.
  const std::uint64_t id = ++load_id_;
  loading_ = true;
  load_error_.reset();
  scope_.spawn([address](std::stop_token st) { return load_source_document(address, st); },
               [this, id](const Result<std::vector<BookSource>>& r) {
                 if (id != load_id_) return;  // a later address was submitted meanwhile
                 loading_ = false;
                 // Ticks and cursor are positions in the old candidates, so they are reset before
                 // the vector is replaced; kept, they would point at unrelated sources of the new
                 // document.
                 candidate_list_.clear_ticked();
                 candidate_list_.cursor().selected.reset();
                 if (r) {
                   candidates_ = *r;
                 } else {
                   candidates_.clear();
                   load_error_ = r.error().text();
                 }
               });
}

// Only the visible mode is laid out. Items are rebuilt from the cache or the candidates on each
// call, which is how deletions, imports and finished loads reach the lists.
void BookSourcePage::layout(draw::Rect area) {
  auto& c = cache();
  const std::size_t count = c ? c->book_sources.size() : 0;
  if (mode_ == Mode::Select) {
    std::vector<components::ListItem<std::size_t>> items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
      items.push_back({c->book_sources[i].book_source_name, i});
    sources_.set_items(std::move(items));
    // A source is always highlighted when there is one, so Enter opens it at once.
    if (!cursor_.selected && count > 0) cursor_.selected = 0;
    // The list stops taking input while the prompt or the help panel lies over it.
    sources_.set_editing(!confirm_.is_open() && !panel_.is_open());
    sources_.layout(area);
  } else {
    auto rows = draw::split_rows(area, {draw::Constraint::length(3), draw::Constraint::fill()});
    input_.props().value = address_;
    input_.props().enabled = !panel_.is_open();
    input_.layout(rows[0]);
    // After a failed load, render draws the error text in this place, so the list needs no layout.
    if (!load_error_) {
      std::vector<components::ListItem<std::size_t>> items;
      items.reserve(candidates_.size());
      for (std::size_t i = 0; i < candidates_.size(); ++i)
        items.push_back({candidates_[i].book_source_name, i});
      candidate_list_.set_items(std::move(items));
      candidate_list_.set_loading(loading_);
      // The candidates take input only when the address field is not being edited, no panel covers
      // them and no load is about to replace them.
      candidate_list_.set_editing(!editing() && !panel_.is_open() && !loading_);
      candidate_list_.layout(rows[1]);
    }
  }
}

void BookSourcePage::render(kit::ui::Frame& frame, draw::Rect area) const {
  if (mode_ == Mode::Select) {
    sources_.render(frame, area);
  } else {
    // This split must stay the same as the one in layout, or the parts would be drawn elsewhere
    // than they were laid out.
    auto rows = draw::split_rows(area, {draw::Constraint::length(3), draw::Constraint::fill()});
    input_.render(frame, rows[0]);
    if (load_error_) {
      const auto& theme = ctx_.theme;
      draw::Paragraph("解析失败:" + *load_error_, theme.error_modal.text)
          .wrap()
          .block(components::framed(theme.basic)
                     .title(draw::Line("选择要导入的书源 (空格选择, 回车确认)")))
          .render(rows[1], frame.buffer());
    } else {
      candidate_list_.render(frame, rows[1]);
    }
  }
  // The prompt and the help come last so that they are drawn over the page.
  confirm_.render(frame, area);
  if (panel_.is_open()) (mode_ == Mode::Select ? select_help_ : import_help_).render(frame, area);
}

void BookSourcePage::delete_selected() {
  auto& c = cache();
  const auto& sel = cursor_.selected;
  if (c && sel && *sel < c->book_sources.size()) {
    c->remove(*sel);
    // The cursor moves to the source above: deleting index 3 selects 2, and deleting index 0 keeps
    // 0. When the last source goes, 0 is out of range, which the size checks at each use catch.
    cursor_.selected = *sel > 0 ? *sel - 1 : 0;
    (void)c->save();
  }
}

// An open prompt sees the key first, and the deletion happens only on its Confirm answer. Keys it
// does not use go on, but of these only D has an effect, closing the prompt again.
bool BookSourcePage::on_select_key(const Key& key) {
  if (confirm_.is_open()) {
    bool used = false;
    if (confirm_.on_key(key, used) == components::ConfirmPrompt::Answer::Confirm) delete_selected();
    if (used) return true;
  }
  if (key.is_either_case('d')) {
    auto& c = cache();
    const auto& sel = cursor_.selected;
    // D opens the prompt only for a selection that exists in the cache; in the other cases, an
    // open prompt included, it closes it.
    if (!confirm_.is_open() && c && sel && *sel < c->book_sources.size()) {
      confirm_.open();
    } else {
      confirm_.close();
    }
    return true;
  }
  // Keeps the list from moving under an open prompt, which would change the source that
  // delete_selected removes.
  if (confirm_.is_open()) return false;
  return sources_.on_key(key);
}

bool BookSourcePage::on_import_key(const Key& key) {
  // The address field has first claim on a key; the candidates get what it leaves.
  if (input_.on_key(key)) return true;
  return candidate_list_.on_key(key);
}

// The order sets the priority: the field being edited, then the help panel, then Tab, then the
// current mode. Putting Tab earlier would switch modes in the middle of typing.
bool BookSourcePage::on_key(const Key& key) {
  if (editing()) return input_.on_key(key);  // Tab and I go to the input too
  if (panel_.on_key(key)) return true;
  // An open panel holds back the remaining keys from the lists beneath it.
  if (panel_.is_open()) return false;
  // Tab is held back while the prompt is open, so a pending deletion cannot be carried into import
  // mode, where on_import_key would not pass it any keys.
  if (key.code == KeyCode::Tab && key.mods.none() && !confirm_.is_open()) {
    mode_ = mode_ == Mode::Select ? Mode::Import : Mode::Select;
    return true;
  }
  return mode_ == Mode::Select ? on_select_key(key) : on_import_key(key);
}

}  // namespace quire::pages
