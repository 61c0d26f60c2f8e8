#pragma once
// Addresses as book sources write them: an address, optionally followed by "," and an options
// object ({"method":"POST","body":…,"charset":"gbk","headers":{…}}), page lists <a,b,c> that
// pick an item by page number, and references resolved against the page they came from.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "book_source/analyzer/source_error.h"

namespace quire::book_source {

// JSON as scripts write object literals: single-quoted strings, bare keys, trailing commas,
// comments. nullopt when the text is not that either (or nests past 512 levels).
std::optional<nlohmann::ordered_json> parse_lenient_json(std::string_view text);

// `reference` resolved against `base` by RFC 3986 (a fragment of the base dropped).
std::string resolve_url(std::string_view base, std::string_view reference);

struct UrlOptions {
  std::string method = "GET";
  std::optional<std::string> body;  // a JSON object or array body is its compact text
  bool json_body = false;
  std::string charset;  // "" = UTF-8
  std::vector<std::pair<std::string, std::string>> headers;
  bool web_view = false;
  bool script = false;  // a "js" option: needs a script to run first
  int retry = 0;
  std::string type;
};

struct UrlText {
  std::string address;
  UrlOptions options;
  std::string options_text;  // the options as written ("" without)
};

// The index of the comma that starts the options, or npos.
std::size_t options_separator(std::string_view text);
// Splits a url-text; options that do not read as (lenient) JSON are left out.
UrlText split_url_text(std::string_view text);

// <a,b,c> outside {{…}} replaced by the item of this page (1-based; later pages take the last).
std::string choose_page_list(std::string_view address, std::uint64_t page);

// Percent-encodes the query (after "?") or a form body in `charset`: every byte that is not
// an unreserved ASCII character and not part of a %XX escape, except "&" and "="; a space is
// %20 in a query and "+" in a form.
std::string encode_query(std::string_view query, std::string_view charset, bool form);
// The address with its query encoded.
std::string encode_address(std::string_view address, std::string_view charset);

// UTF-8 text in another charset (ICU's names; "" or unknown: unchanged).
std::string to_charset(std::string_view utf8, std::string_view charset);

}  // namespace quire::book_source
