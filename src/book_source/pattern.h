#pragma once
// Regular expressions written the Java way, as book sources write them: compiled with RE2
// when it accepts them, and otherwise with PCRE2 (look-around, back-references, possessive
// quantifiers, \h), which runs under a match limit and a depth limit. Replacements use the
// Java form: $N (a following digit joins while it still names a group), ${name}, \$ for a
// dollar sign.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "book_source/analyzer/source_error.h"

namespace quire::book_source {

class Pattern {
 public:
  // Offsets of each group of one match (group 0 the whole match); nullopt for a group that
  // took no part.
  using Groups = std::vector<std::optional<std::pair<std::size_t, std::size_t>>>;

  // A Regex error with the engine's message when neither engine accepts the pattern.
  static SourceResult<Pattern> compile(std::string_view pattern);

  // The first match at or after `from`; false when there is none or the match limit ran out.
  bool find(std::string_view text, std::size_t from, Groups& groups) const;
  // Every non-overlapping match, left to right.
  std::vector<Groups> find_all(std::string_view text) const;

  int group_count() const;
  int group_named(std::string_view name) const;  // -1 when there is none
  bool uses_pcre() const;

  struct Impl;

 private:
  std::shared_ptr<const Impl> impl_;
};

// `replacement` with its references filled from one match of `text`.
std::string expand_replacement(const Pattern& pattern, std::string_view text,
                               const Pattern::Groups& match, std::string_view replacement);
// Every match replaced.
std::string replace_every(const Pattern& pattern, std::string_view text,
                          std::string_view replacement);
// The replacement filled from the first match only; the empty string without a match.
std::string replace_first_only(const Pattern& pattern, std::string_view text,
                               std::string_view replacement);

}  // namespace quire::book_source
