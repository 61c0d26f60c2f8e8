#pragma once
// A JSONPath evaluator over nlohmann json: root, child by name or quoted name, wildcard,
// recursive descent, index (negative from the end), slice with step, unions and filters
// (comparisons, existence of @ or $ paths, !, && and ||, parentheses).
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quire::book_source::jsonpath {

using Json = nlohmann::ordered_json;

struct Expr;

struct PathSelector {
  enum class Kind { Name, Wildcard, Index, Slice, Filter };
  Kind kind = Kind::Wildcard;
  std::string name;
  int64_t index = 0;
  std::optional<int64_t> start, end;
  int64_t step = 1;
  std::shared_ptr<const Expr> filter;
};

struct Segment {
  bool descendant = false;  // ".." visits the node and every node below it
  std::vector<PathSelector> selectors;
};

struct Query {
  bool relative = false;  // starts at "@" (the filter's current node) instead of "$"
  std::vector<Segment> segments;
};

// A parsed path.
class Path {
 public:
  // White space around the path is ignored. The error is a readable message naming the
  // problem and its position.
  static std::expected<Path, std::string> parse(std::string_view text);

  // Every match, in document order (pointers into `root`); an error when the matches grow
  // past a few million.
  std::expected<std::vector<const Json*>, std::string> find(const Json& root) const;

 private:
  Query query_;
};

}  // namespace quire::book_source::jsonpath
