#pragma once
// What a rule runs on: a page (or a value a rule produced), one element of a parsed page, one
// value of a parsed JSON answer, or one match of an AllInOne list. A page is parsed once, on
// first use, as JSON when its text is a JSON object or array and as HTML otherwise; the
// elements a list rule returns point into that parse.
#include <gumbo.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "book_source/analyzer/html.h"
#include "cache/json_file.h"

namespace quire::book_source {

using Json = nlohmann::ordered_json;

// Nesting that the JSON and HTML readers refuse: printing, copying and comparing recurse.
inline constexpr int kMaxJsonDepth = cache::kMaxJsonDepth;
// Whether a JSON text nests deeper than kMaxJsonDepth (strings skipped).
bool json_too_deep(std::string_view text);

struct ParsedPage {
  explicit ParsedPage(std::string t, std::string u) : text(std::move(t)), url(std::move(u)) {}
  std::string text;
  std::string url;  // the address it came from (after redirects); "" for values
  const html::Document& document();
  // The parsed JSON when the text is a JSON object or array, else nullptr.
  const Json* json();
  // The libxml2 tree made from `document()` on the first XPath rule (see xpath.h).
  std::shared_ptr<void> xpath_tree;

 private:
  std::optional<html::Document> html_;
  int json_state_ = 0;  // 0 not tried, 1 JSON, 2 not JSON
  Json json_;
};

class Content {
 public:
  Content() : Content(std::string()) {}
  explicit Content(std::string text, std::string url = {});
  static Content element(std::shared_ptr<ParsedPage> page, const GumboNode* node);
  static Content json_value(std::shared_ptr<ParsedPage> page, const Json* value);
  static Content match(std::string whole, std::vector<std::string> groups, std::string url);

  // The JSON value to run JSONPath on (nullptr when the content is not JSON).
  const Json* json() const;
  // The node to run selectors on: the element, or the document node of a page's HTML.
  const GumboNode* node() const;
  // The content as text: a page's text, an element's outer HTML, a JSON value's compact text
  // (a string as it is), an AllInOne match's whole text.
  std::string source() const;
  // The groups of an AllInOne match ($0 first), or nullptr.
  const std::vector<std::string>* groups() const { return groups_.get(); }
  const std::string& url() const { return page_->url; }
  const std::shared_ptr<ParsedPage>& page() const { return page_; }
  bool is_element() const { return node_ != nullptr; }

 private:
  std::shared_ptr<ParsedPage> page_;
  const GumboNode* node_ = nullptr;
  const Json* json_ = nullptr;
  std::shared_ptr<const std::vector<std::string>> groups_;
};

}  // namespace quire::book_source
