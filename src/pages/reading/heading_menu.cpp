/*
 * Lets the user pick one of the listed heading rules or type a pattern, and passes the result to
 * on_choose_. Whether input_ exists decides if layout, render and on_key serve the typed line or
 * the list behind it. Both ways of choosing set done_ and then call on_choose_, but the menu never
 * destroys itself. The owner has to look at done() after on_key has returned.
 */
#include "pages/reading/heading_menu.h"

#include <string>
#include <vector>

#include "kit/draw/layout.h"

namespace quire::pages {

namespace draw = kit::draw;
using components::ValidationStatus;
using kit::ui::KeyCode;

HeadingMenu::HeadingMenu(components::Context& ctx, const novel::HeadingRule& current,
                         std::function<void(novel::HeadingRule)> on_choose)
    : ctx_(ctx),
      on_choose_(std::move(on_choose)),
      list_(
          ctx,
          [this](const components::Select::Item& item) {
            // The value is the number the constructor's loop below wrote with std::to_string, so
            // std::stoi always gets digits here and the cast gives back the same kind.
            const auto kind = static_cast<novel::HeadingKind>(std::stoi(item.value));
            if (kind != novel::HeadingKind::Custom) {
              done_ = true;
              if (on_choose_) on_choose_(novel::HeadingRule::listed(kind));
              return;
            }
            input_ = std::make_unique<components::SearchInput>(
                ctx_, components::SearchInputProps{
                          .value = {},
                          .placeholder = kPlaceholder,
                          .validate =
                              [](const std::string& text) {
                                // The box validates with the same parser that submitting uses, so
                                // a pattern shown as valid is also accepted on Enter.
                                auto rule = novel::HeadingRule::custom(text);
                                if (rule) return std::pair{ValidationStatus::Valid, std::string()};
                                return std::pair{ValidationStatus::Invalid, rule.error().text()};
                              },
                          .on_submit =
                              [this](const std::string& text) {
                                auto rule = novel::HeadingRule::custom(text);
                                if (!rule) return false;  // its message stays on the box
                                done_ = true;
                                if (on_choose_) on_choose_(std::move(*rule));
                                return true;
                              },
                      });
            input_->on_key(kit::ui::Key::character('s'));  // typing starts at once
          },
          &selected_) {
  std::vector<components::Select::Item> items;
  const auto& menu = novel::HeadingRule::menu();
  for (std::size_t i = 0; i < menu.size(); ++i) {
    const auto kind = menu[i];
    const std::string label = kind == novel::HeadingKind::Custom
                                  ? std::string(kCustom)
                                  : novel::HeadingRule::listed(kind).name();
    items.push_back({label, std::to_string(static_cast<int>(kind))});
    // If the current kind is not in the menu, selected_ stays empty and no entry is preselected.
    if (kind == current.kind()) selected_ = i;
  }
  list_.set_items(std::move(items));
  list_.set_top_title(components::ListTitle{draw::Line(kTitle)});
  ctx_.focus.take(this, kit::ui::Focus::Kind::Overlay);
}

// The focus taken in the constructor is held until destruction, not until done_ is set, so
// dropping the menu is what gives the keyboard back.
HeadingMenu::~HeadingMenu() {
  ctx_.focus.release(this);
}

void HeadingMenu::layout(draw::Rect area) {
  // Centred on the whole screen, which is the page's area.
  const draw::Rect box = draw::centered(area, kWidth, kHeight);
  if (input_) {
    input_->layout(box);
  } else {
    list_.layout(box);
  }
}

void HeadingMenu::render(kit::ui::Frame& frame, draw::Rect) const {
  frame.modal(kWidth, kHeight, [this](kit::ui::Frame& f, draw::Rect box) {
    if (input_) {
      input_->render(f, box);
    } else {
      list_.render(f, box);
    }
  });
}

bool HeadingMenu::on_key(const kit::ui::Key& key) {
  if (input_) {
    if (key.code == KeyCode::Esc) {
      // The typed text goes with the box, and choosing the custom entry again starts from an empty
      // one.
      input_.reset();  // back to the list
      return true;
    }
    input_->on_key(key);
    return true;
  }
  if (key.code == KeyCode::Esc) {
    done_ = true;
    return true;
  }
  list_.on_key(key);
  return true;
}

}  // namespace quire::pages
