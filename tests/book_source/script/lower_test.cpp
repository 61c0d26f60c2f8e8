// The ES2015 lowering: what it rewrites, what it leaves alone, and how many scripts of
// the forms book sources use compile with it.
#include <gtest/gtest.h>

#include <fstream>

#include "book_source/script/engine.h"
#include "book_source/script/lower.h"
#include "test_host.h"

namespace quire::book_source::script {
namespace {

using testing::TestHost;

struct Case {
  const char* script;
  const char* expected;
};

TEST(Lower, ScriptsKeepTheirMeaning) {
  TestHost host("http://127.0.0.1:9");
  Bindings b;
  b.result = Value::of("a,b,c");
  const Case cases[] = {
      // arrow functions
      {"[1, 2, 3].map(x => x * 2).join(',')", "2,4,6"},
      {"[1, 2, 3].map((x, i) => x + i).join(',')", "1,3,5"},
      {"(() => 'empty')()", "empty"},
      {"[3, 1, 2].sort((a, b) => { return a - b; }).join('')", "123"},
      {"(() => ({a: 1}))().a", "1"},
      {"var add = a => b => a + b; add(2)(3)", "5"},
      {"[1, 2].map(x => x > 1 ? 'b' : 'a').join('')", "ab"},
      {"[1].map(x => ({k: x, v: [x, x]}))[0].v.length", "2"},
      {"function f(g, n) { return g(n); } f(x => x + 1, 3)", "4"},
      {"var o = {v: 5, f: function () { return [1].map(x => this.v)[0]; }}; o.f()", "5"},
      {"var o = {v: 7, f: function () { return (() => { return this.v; })(); }}; o.f()", "7"},
      {"var f = x => x + 1\nvar g = 2\nf(g)", "3"},
      {"result.split(',').filter(s => s != 'b').map(s => s.toUpperCase()).join('')", "AC"},
      {"var obj = {f: x => x, g: 2}; obj.f(1) + obj.g", "3"},
      {"[[1, 2], [3]].map(a => a.map(x => x * 10).join('+')).join(' ')", "10+20 30"},
      // let and const
      {"let s = 0; for (let i = 1; i <= 3; i++) s += i; s", "6"},
      {"const k = 'c'; let t = k + k; t", "cc"},
      {"var o = {let: 1}; o.let + 1", "2"},
      // template literals
      {"`a${1 + 1}b${'c'}`", "a2bc"},
      {"var n = 3; `${n}`", "3"},
      {"`x${`y${1}`}z`", "xy1z"},
      {"`line1\nline2`", "line1\nline2"},
      {"`say \"hi\" and 'bye'`", "say \"hi\" and 'bye'"},
      {"`\\`tick\\` \\${not}`", "`tick` ${not}"},
      {"`${[1, 2].map(x => `<${x}>`).join('')}`", "<1><2>"},
      {"var o = {a: {b: 'deep'}}; `${o.a.b}!`", "deep!"},
      // what looks like the forms inside strings, comments and patterns stays as it is
      {"'a=>b' + \"`\" + 'let x'", "a=>b`let x"},
      {"/=>/.test('=>') + '' + /`/.test('`')", "truetrue"},
      {"// x => `y`\n'ok'", "ok"},
      {"/* let a = b => c */ 'ok'", "ok"},
      {"var a = 4 / 2 / 1; a", "2"},
      {"var r = 'no'; if (true) /a=>b`/.test('a=>b`') && (r = 'yes'); let x = r; x", "yes"},
      {"var a = 4, f = (a) / 2; (f + 1) / 2 > 1 ? `ok` : 'no'", "ok"},
  };
  for (const auto& c : cases) {
    auto v = evaluate(c.script, b, host);
    ASSERT_TRUE(v) << c.script << "\n→ " << lower_es2015(c.script) << "\n" << v.error().text();
    EXPECT_EQ(v->text(), c.expected) << c.script << "\n→ " << lower_es2015(c.script);
  }
}

TEST(Lower, Rewrites) {
  const Case cases[] = {
      {"x => x + 1", "(function(x)  {return x + 1;})"},
      {"(a, b) => { return a; }", "(function(a, b)  { return a; })"},
      {"let a = 1; const b = 2;", "var a = 1; var b = 2;"},
      {"`a${b}c`", "(\"a\"+(b)+\"c\")"},
      {"`plain`", "(\"plain\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(lower_es2015(c.script), c.expected) << c.script;
}

TEST(Lower, LeavesOtherTextAlone) {
  const char* same[] = {
      "var a = result.replace(/\\s+/g, '');\na",
      "let",                    // a name, not a declaration
      "var let = 1; let + 1",   // the same
      "tag`x${1}`",             // a tagged template is not lowered
      "var s = 'unterminated",  // not tokenizable: the compiler reports it
      "eval(function(p,a,c,k,e,d){return p}('x',1,1,'',0,{}))",
  };
  for (const char* s : same) EXPECT_EQ(lower_es2015(s), s) << s;
}

// Scripts written in the forms of the book sources' scripts, one per source, separated
// by lines "//// name". At least 90 % must compile.
TEST(Lower, CompileRateOnScriptsOfTheSourceForms) {
  std::ifstream in(std::string(QUIRE_SOURCE_DIR) + "/tests/book_source/script/fixtures/scripts.js");
  ASSERT_TRUE(in);
  std::vector<std::pair<std::string, std::string>> scripts;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("//// ")) {
      scripts.emplace_back(line.substr(5), "");
    } else if (!scripts.empty()) {
      scripts.back().second += line + "\n";
    }
  }
  ASSERT_GE(scripts.size(), 40u);
  int lowered = 0, plain = 0;
  for (const auto& [name, code] : scripts) {
    auto r = compile_check(code);
    if (r) {
      ++lowered;
    } else {
      ADD_FAILURE() << "does not compile: " << name << ": " << r.error().text();
    }
    // The same script as the engine alone sees it.
    if (compile_check(code, false)) ++plain;
  }
  double rate = 100.0 * lowered / static_cast<double>(scripts.size());
  double es5 = 100.0 * plain / static_cast<double>(scripts.size());
  std::printf("compile rate: %.1f %% with lowering, %.1f %% without (%zu scripts)\n", rate, es5,
              scripts.size());
  EXPECT_GE(rate, 90.0);
}

}  // namespace
}  // namespace quire::book_source::script
