/*
 * Gives rules one view of a page, an element, a JSON value or a list match. ParsedPage parses its
 * text on first demand and keeps the result. Content shares ownership of that page, which keeps
 * its raw pointers into the parse valid, and without such a pointer it works on the whole page.
 */
#include "book_source/content.h"

#include "book_source/markup.h"
#include "cache/json_file.h"

namespace quire::book_source {

bool json_too_deep(std::string_view text) {
  return !cache::check_json_depth(text);
}

const html::Document& ParsedPage::document() {
  if (!html_) html_.emplace(html::Document::parse(text));
  return *html_;
}

const Json* ParsedPage::json() {
  if (json_state_ == 0) {
    // Set before trying, so a text that is refused or fails to parse is not tried again.
    json_state_ = 2;
    std::size_t i = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    if (i != std::string::npos && (text[i] == '{' || text[i] == '[') && !json_too_deep(text)) {
      json_ = Json::parse(text, nullptr, false);
      if (!json_.is_discarded()) json_state_ = 1;
    }
  }
  return json_state_ == 1 ? &json_ : nullptr;
}

Content::Content(std::string text, std::string url)
    : page_(std::make_shared<ParsedPage>(std::move(text), std::move(url))) {}

Content Content::element(std::shared_ptr<ParsedPage> page, const GumboNode* node) {
  Content c;
  c.page_ = std::move(page);
  c.node_ = node;
  return c;
}

Content Content::json_value(std::shared_ptr<ParsedPage> page, const Json* value) {
  // A string becomes a page of its own, so JSON or HTML inside it can be parsed in turn.
  if (value->is_string()) return Content(value->get<std::string>(), page->url);
  Content c;
  c.page_ = std::move(page);
  c.json_ = value;
  return c;
}

Content Content::match(std::string whole, std::vector<std::string> groups, std::string url) {
  Content c(std::move(whole), std::move(url));
  c.groups_ = std::make_shared<const std::vector<std::string>>(std::move(groups));
  return c;
}

const Json* Content::json() const {
  if (json_) return json_;
  // No fallback to the page, which holds more than this element.
  if (node_) return nullptr;
  return page_->json();
}

const GumboNode* Content::node() const {
  if (node_) return node_;
  return page_->document().document();
}

std::string Content::source() const {
  if (node_) return markup::outer(node_, false);
  if (json_)
    return json_->is_string() ? json_->get<std::string>()
                              : json_->dump(-1, ' ', false, Json::error_handler_t::replace);
  return page_->text;
}

}  // namespace quire::book_source
