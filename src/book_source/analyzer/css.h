#pragma once
// A CSS selector engine over gumbo trees: type, universal, class, id and attribute
// selectors, the four combinators, structural pseudo-classes with an+b, :not, :is/:where,
// :root, :empty and selector lists.
#include <gumbo.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quire::book_source::css {

struct Complex;

struct AnPlusB {
  int64_t a = 0;
  int64_t b = 0;
  bool matches(int64_t position) const;  // position counts from 1
};

enum class AttrOp { Exists, Equals, Includes, DashMatch, Prefix, Suffix, Substring };

struct Simple {
  enum class Kind {
    Type, Universal, Id, Class, Attribute,
    FirstChild, LastChild, OnlyChild, FirstOfType, LastOfType, OnlyOfType,
    NthChild, NthLastChild, NthOfType, NthLastOfType,
    Not, Is, Root, Empty,
  };
  Kind kind = Kind::Universal;
  GumboTag tag = GUMBO_TAG_UNKNOWN;  // Type: the known tag, or UNKNOWN with `name`
  std::string name;                  // Type / Attribute (lower case), Id, Class
  AttrOp op = AttrOp::Exists;
  std::string value;
  bool ignore_case = false;  // attribute value compared ASCII case-insensitively
  AnPlusB nth;
  std::vector<Complex> list;  // :not / :is arguments, or the "of S" filter of :nth-child
};

struct Compound {
  std::vector<Simple> simples;
};

enum class Combinator { Descendant, Child, NextSibling, SubsequentSibling };

struct Complex {
  std::vector<Compound> compounds;       // left to right
  std::vector<Combinator> combinators;   // combinators[i] joins compounds[i] and [i + 1]
};

// A parsed selector list.
class Selector {
 public:
  // White space before and after the list is accepted. The error is a readable message
  // naming the problem and its position.
  static std::expected<Selector, std::string> parse(std::string_view text);

  bool matches(const GumboNode* element) const;

  // Every matching element under `scope` (the scope itself included when it is an element),
  // in document order.
  std::vector<const GumboNode*> select(const GumboNode* scope) const;

  const std::vector<Complex>& list() const { return list_; }

 private:
  std::vector<Complex> list_;
};

}  // namespace quire::book_source::css
