#pragma once
// A CSS selector engine over gumbo trees: type, universal, class, id and attribute
// selectors (with namespaces), the four combinators, structural pseudo-classes with an+b,
// :not, :is/:where, :has, :root, :empty, the pseudo-classes of links, languages and form
// controls as a static page has them, and selector lists. Pseudo-classes of user actions
// and pseudo-elements parse and match nothing.
#include <gumbo.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace quire::book_source::css {

struct Complex;
struct Relative;

struct AnPlusB {
  int64_t a = 0;
  int64_t b = 0;
  bool matches(int64_t position) const;  // position counts from 1
};

// Regex: the jsoup form [attr~=re], a search for the regular expression in the value.
enum class AttrOp { Exists, Equals, Includes, DashMatch, Prefix, Suffix, Substring, Regex };

// How an attribute value is compared: by the HTML rule for the attribute's name, or as the
// i and s flags ask.
enum class AttrCase { ByName, Insensitive, Sensitive };

// A namespace constraint: any namespace, none, or one (a GumboNamespaceEnum for elements,
// a GumboAttributeNamespaceEnum for attributes; kNoSuchNamespace matches nothing).
struct Namespace {
  enum class Kind { Any, None, Exact };
  static constexpr int kNoSuchNamespace = -1;
  Kind kind = Kind::Any;
  int value = 0;
};

struct Simple {
  enum class Kind {
    Type,
    Universal,
    Id,
    Class,
    Attribute,
    FirstChild,
    LastChild,
    OnlyChild,
    FirstOfType,
    LastOfType,
    OnlyOfType,
    NthChild,
    NthLastChild,
    NthOfType,
    NthLastOfType,
    Not,
    Is,
    Has,
    Root,
    Empty,
    AnyLink,
    Lang,
    Enabled,
    Disabled,
    Checked,
    Indeterminate,
    Default,
    Required,
    Optional,
    ReadOnly,
    ReadWrite,
    PlaceholderShown,
    // jsoup's additions: sibling index below / above / equal to `index` (from 0), text that
    // contains `value` ignoring case (own text only for the Own forms), text that holds a
    // match of `regex`.
    IndexLess,
    IndexGreater,
    IndexEquals,
    Contains,
    ContainsOwn,
    MatchesText,
    MatchesOwn,
    Never,  // user actions, :visited, :target, pseudo-elements
  };
  Kind kind = Kind::Universal;
  GumboTag tag = GUMBO_TAG_UNKNOWN;  // Type: the known tag, or UNKNOWN with `name`
  std::string name;                  // Type / Attribute (lower case), Id, Class
  Namespace ns;                      // Type, Universal, Attribute
  AttrOp op = AttrOp::Exists;
  std::string value;
  AttrCase value_case = AttrCase::ByName;
  AnPlusB nth;
  std::vector<Complex> list;        // :not / :is arguments, or the "of S" filter of :nth-child
  std::vector<Relative> relative;   // :has arguments
  std::vector<std::string> ranges;  // :lang arguments
  int64_t index = 0;                // :lt, :gt, :eq
  std::shared_ptr<const re2::RE2> regex;  // [attr~=re], :matches, :matchesOwn
};

struct Compound {
  std::vector<Simple> simples;
};

enum class Combinator { Descendant, Child, NextSibling, SubsequentSibling };

struct Complex {
  std::vector<Compound> compounds;      // left to right
  std::vector<Combinator> combinators;  // combinators[i] joins compounds[i] and [i + 1]
};

// A selector of :has(), relative to the element it is tested on: "> a b" is `lead` Child
// and the complex "a b".
struct Relative {
  Combinator lead = Combinator::Descendant;
  Complex complex;
};

// A parsed selector list.
namespace detail {
// `s` with the ASCII letters in lower case (what names of elements and attributes compare
// as); shared by the parser and the matcher.
std::string ascii_lower(std::string_view s);
}  // namespace detail

class Selector {
 public:
  // White space before and after the list is accepted. The error is a readable message
  // naming the problem and its position.
  static std::expected<Selector, std::string> parse(std::string_view text);
  // The selector language of book-source rules: standard CSS with jsoup's additions
  // ([attr~=regex], unquoted values up to "]", :lt :gt :eq :contains :containsOwn :matches
  // :matchesOwn).
  static std::expected<Selector, std::string> parse_jsoup(std::string_view text);

  bool matches(const GumboNode* element) const;

  // Every matching element under `scope` (the scope itself included when it is an element),
  // in document order.
  std::vector<const GumboNode*> select(const GumboNode* scope) const;

  const std::vector<Complex>& list() const { return list_; }

 private:
  std::vector<Complex> list_;
};

}  // namespace quire::book_source::css
