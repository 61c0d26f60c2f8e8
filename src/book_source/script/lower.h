#pragma once
// A source-to-source rewrite of the three ES2015 forms book-source scripts use most into
// the ES5 the engine compiles: arrow functions, let/const and template literals.
//
//   (a, b) => a + b     →  (function(a, b){return a + b;})
//   x => { ... this ... } →  (function(x){ ... this ... }.bind(this))
//   let i = 0 / const k  →  var i = 0 / var k   (function scope, as in the older engines)
//   `a${x}b`            →  ("a"+(x)+"b")
//
// It works on tokens, so strings, comments and regular expressions are never touched.
// A text it cannot tokenize (an unterminated string, say) comes back unchanged and the
// compiler reports the error.
#include <string>
#include <string_view>

namespace quire::book_source::script {

std::string lower_es2015(std::string_view code);

}  // namespace quire::book_source::script
