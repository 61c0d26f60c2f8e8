#pragma once
// Regular expressions taken from book sources: compiled with RE2 (linear time, no
// back-references or look-around), with Unicode-aware \d, \s and \w, and replacement texts
// in the `$1`, `${name}`, `$$` form.
#include <memory>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "book_source/analyzer/source_error.h"

namespace quire::book_source {

// Rewrites the Perl classes \d \D \s \S \w \W to their Unicode forms (outside bracketed
// classes all six; inside them \d \D \s \w), the escapes \uXXXX, \u{X}, \UXXXXXXXX and
// \U{X} to \x{X}, and "(?<name>" to "(?P<name>", leaving everything else as written.
std::string unicode_classes(std::string_view pattern);

// Compiles a pattern as written in a book source. A pattern that does not compile is a
// Regex error carrying RE2's message.
SourceResult<std::unique_ptr<RE2>> compile_pattern(std::string_view pattern);

// Replaces every non-overlapping match (an empty match right where the previous match ended
// is skipped). In `substitute`, $N or ${N} is group N, $name or ${name} the named group,
// $$ a dollar sign; a group that does not exist or did not take part gives nothing, and a $
// that starts no reference stays as it is. In the unbraced form the name is the longest run
// of letters, digits and '_'.
std::string replace_all(const RE2& re, std::string_view text, std::string_view substitute);

}  // namespace quire::book_source
