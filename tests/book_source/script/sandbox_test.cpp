// What a script must not reach and the limits every evaluation runs under: each case
// fails cleanly with its error, and the process goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

#include <time.h>
#include <zlib.h>

#include "book_source/script/engine.h"
#include "test_host.h"

namespace quire::book_source::script {
namespace {

using testing::TempDir;
using testing::TestHost;

// One script that must fail and how. The last two members have defaults, so a row can leave them
// out and then gets an exact comparison and the default limits.
struct Failing {
  const char* name;
  std::string script;
  std::string error;  // the error text, or (when `prefix`) how it starts
  bool prefix = false;
  Limits limits = {};
};

// Counts the CPU time of the calling thread only, so time spent by other processes on a busy
// machine does not distort the measurement.
std::chrono::nanoseconds thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// For rows that can end only by timeout: 300 ms keeps the whole table quick, while the other
// limits stay at their defaults.
Limits short_cpu() {
  Limits l;
  l.cpu = std::chrono::milliseconds(300);
  return l;
}

// 64 MiB of zeros, gzip-compressed to some 64 KB.
std::string gzip_bomb() {
  // 64 << 20 is 67,108,864 bytes. The shift is done in size_t, and the result still fits the
  // 32-bit counter zlib uses for its input.
  std::string zeros(std::size_t{64} << 20, '\0');
  // Zeroing the struct also clears the allocator pointers, which makes zlib use its default
  // allocator; deflateInit2 reads them.
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own, as
  // the GZIPInputStream in the script needs.
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can write the
  // whole stream without a loop.
  std::string out(deflateBound(&z, zeros.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(zeros.data());
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // Cuts the buffer from the worst case down to the bytes really written. total_out is read before
  // deflateEnd releases the stream.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(Sandbox, ACompressionBombEndsAtTheMemoryLimit) {
  TestHost host("http://127.0.0.1:9");
  Bindings b;
  b.result = Value::bytes(gzip_bomb());
  // Makes sure that the input itself is small, under 1 MiB. The memory error expected below can
  // then only come from the unpacked data.
  ASSERT_LT(b.result.string.size(), std::size_t{1} << 20);
  auto v = evaluate(
      "new java.util.zip.GZIPInputStream(new java.io.ByteArrayInputStream(result)).available()", b,
      host);
  // The value is streamed only when the assertion fails, which is exactly when there is a value to
  // read.
  ASSERT_FALSE(v) << v->text();
  EXPECT_EQ(v.error().text(), kMemoryText);
}

TEST(Sandbox, CasesThatMustFailCleanly) {
  TestHost host("http://127.0.0.1:9");
  Bindings b;
  // Longer than the cut for error texts. The matching row expects "Error: ", 7 characters, and 193
  // more, 200 in all.
  const std::string long_message(500, 'x');
  std::string chinese;
  // 200 characters of three bytes each. The row throws 400 of them and expects these 200 back, so
  // the cut counts characters, not bytes, and never splits one.
  for (int i = 0; i < 200; ++i) chinese += "书";
  // The rows cover names and classes that must be missing, schemes that must be refused, and
  // scripts that exhaust time, memory or stack. Several spend their time in native code, such as a
  // regular expression, join or indexOf, where the limit has to work without any script statement
  // running. The loop with try and catch shows that a script cannot swallow the timeout.
  const Failing cases[] = {
      {"require", "require('fs').readFileSync('/etc/passwd')",
       "ReferenceError: identifier 'require' undefined", true},
      {"process", "process.env.HOME", "ReferenceError: identifier 'process' undefined", true},
      {"a file url", "java.ajax('file:///etc/passwd')", "Error: 只能请求 http 和 https 网址", true},
      {"another scheme", "java.connect('ftp://127.0.0.1/x')", "Error: 只能请求 http 和 https 网址",
       true},
      {"a file as a script", "java.importScript('/etc/passwd')", "Error: 只能导入", true},
      {"a Java file class", "new java.io.File('/etc/passwd').exists()",
       "Error: 不支持 Java 类 java.io.File"},
      {"Java processes", "Packages.java.lang.Runtime.getRuntime().exec('ls')",
       "Error: 不支持 Java 类 java.lang.Runtime.getRuntime"},
      {"an endless loop", "for (;;) {}", std::string(kTimeoutText)},
      {"a loop that catches the timeout", "while (true) { try { for (;;) {} } catch (e) {} }",
       std::string(kTimeoutText), false, short_cpu()},
      {"a backtracking pattern", "/^(a+)+$/.test(new Array(40).join('a') + '!')",
       std::string(kTimeoutText), false, short_cpu()},
      {"a doubling string", "var s = 'x'; while (true) s += s;", std::string(kMemoryText)},
      {"a growing array",
       "var a = [], s = new Array(100001).join('y'); for (var i = 0; ; i++) a.push(s + i);",
       std::string(kMemoryText)},
      {"one huge string", "'z'.repeat(1e9).length", std::string(kMemoryText)},
      {"one huge buffer", "new ArrayBuffer(1e9).byteLength", std::string(kMemoryText)},
      {"a native loop over a billion slots", "new Array(1e9).join('z').length",
       std::string(kTimeoutText), false, short_cpu()},
      {"a native search over a billion slots", "new Array(1e9).indexOf(1)",
       std::string(kTimeoutText), false, short_cpu()},
      {"a value too large to hand out", "'1'.repeat(2e6).split('')", std::string(kMemoryText)},
      {"deep recursion", "function f(n) { return f(n + 1) + 1; } f(0)", "RangeError", true},
      {"deep native recursion", "function g() { return [1].map(g); } g()", "RangeError", true},
      {"deeply nested source",
       "eval(new Array(100000).join('(') + '1' + new Array(100000).join(')'))", "RangeError", true},
      {"deeply nested JSON", "JSON.parse(new Array(100000).join('['))", "RangeError", true},
      {"a long error message", "throw new Error('" + long_message + "')",
       "Error: " + long_message.substr(0, 193)},
      {"a long thrown string", "throw '" + chinese + chinese + "'", chinese},
      {"a syntax error", "var = 1", "SyntaxError", true},
      {"a browser", "java.startBrowserAwait('https://x.example/', '验证')",
       std::string(kBrowserText)},
      {"a captcha", "java.getVerificationCode('https://x.example/c.png')",
       std::string(kBrowserText)},
  };
  for (const auto& c : cases) {
    auto start = std::chrono::steady_clock::now();
    // Read right before the evaluation, so that only its own work counts towards the bounds
    // checked below.
    auto cpu_start = thread_cpu();
    auto v = evaluate(c.script, b, host, c.limits);
    auto took = std::chrono::steady_clock::now() - start;
    auto cpu = thread_cpu() - cpu_start;
    // Stops the whole test at the first script that succeeds, since the lines below need an error
    // to read.
    ASSERT_FALSE(v) << c.name << ": gave " << v->text();
    // The prefix form is for messages whose ending comes from the engine, such as the details
    // after "RangeError".
    if (c.prefix) {
      EXPECT_TRUE(v.error().text().starts_with(c.error)) << c.name << ": " << v.error().text();
    } else {
      EXPECT_EQ(v.error().text(), c.error) << c.name;
    }
    // Only timeouts have a time bound. The endless loop without short_cpu() runs up to the default
    // limit, so the bounds have to leave room for that and not just for 300 ms.
    if (c.error == kTimeoutText) {
      // The limit is CPU time; on a loaded machine the wall clock may run ahead of it.
      EXPECT_LT(cpu, std::chrono::seconds(6)) << c.name;
      EXPECT_LT(took, std::chrono::seconds(15)) << c.name;
    }
  }
}

TEST(Sandbox, TheGlobalScopeHoldsTheLanguageAndOurNamesOnly) {
  TestHost host("http://127.0.0.1:9");
  Bindings b;
  // Optional names are bound here so that they take part in the listing and are checked against
  // the expected set.
  b.key = "k";
  b.page = 1;
  b.title = "t";
  b.book = {{"name", "n"}};
  b.chapter = {{"index", 0}};
  // getOwnPropertyNames also lists properties that are not enumerable, so built-ins and hidden
  // helpers show up too, which Object.keys would miss.
  auto v = evaluate("Object.getOwnPropertyNames(this).sort().join(' ')", b, host);
  ASSERT_TRUE(v) << v.error().text();
  std::set<std::string> names;
  {
    std::string s = v->text(), cur;
    // Splits the list at spaces. The space added at the end flushes the last name, which would
    // otherwise stay in cur.
    for (char c : s + " ") {
      if (c == ' ') {
        if (!cur.empty()) names.insert(cur);
        cur.clear();
      } else {
        cur += c;
      }
    }
  }
  // The names the bridge adds. A new global in the bridge has to be entered here, or the loop
  // below reports it as unexpected.
  const std::set<std::string> ours = {
      "java",          "source",      "book",  "chapter", "cookie",  "cache",    "result",
      "src",           "baseUrl",     "key",   "page",    "title",   "Packages", "JavaImporter",
      "importPackage", "importClass", "javax", "org",     "android", "com"};
  // An upper bound: a name found in the scope has to be in one of the two sets, but a name listed
  // here may be absent from the scope.
  const std::set<std::string> language = {"globalThis",
                                          "NaN",
                                          "Infinity",
                                          "undefined",
                                          "Object",
                                          "Function",
                                          "Array",
                                          "String",
                                          "Boolean",
                                          "Number",
                                          "Date",
                                          "RegExp",
                                          "Error",
                                          "EvalError",
                                          "RangeError",
                                          "ReferenceError",
                                          "SyntaxError",
                                          "TypeError",
                                          "URIError",
                                          "Math",
                                          "JSON",
                                          "eval",
                                          "parseInt",
                                          "parseFloat",
                                          "isNaN",
                                          "isFinite",
                                          "decodeURI",
                                          "decodeURIComponent",
                                          "encodeURI",
                                          "encodeURIComponent",
                                          "escape",
                                          "unescape",
                                          "Proxy",
                                          "Reflect",
                                          "Symbol",
                                          "Promise",
                                          "ArrayBuffer",
                                          "DataView",
                                          "Int8Array",
                                          "Uint8Array",
                                          "Uint8ClampedArray",
                                          "Int16Array",
                                          "Uint16Array",
                                          "Int32Array",
                                          "Uint32Array",
                                          "Float32Array",
                                          "Float64Array",
                                          "TextEncoder",
                                          "TextDecoder",
                                          "CBOR",
                                          "performance"};
  for (const auto& n : names)
    EXPECT_TRUE(ours.contains(n) || language.contains(n)) << "unexpected global " << n;
  // The engine's own object is covered by the loop above as well; this line keeps it out even if
  // someone adds it to a list.
  EXPECT_FALSE(names.contains("Duktape"));
  // The loop above would also pass on an empty scope, so a few names are required to be there.
  for (const auto* n : {"java", "result", "baseUrl", "source"}) EXPECT_TRUE(names.contains(n)) << n;
}

TEST(Sandbox, NothingCarriesOverBetweenEvaluations) {
  TestHost host("http://127.0.0.1:9");
  // Two different sources, because the last part of this test checks that a changed prototype does
  // not cross from one to the other.
  Bindings a, other;
  a.source = {{"bookSourceUrl", "https://a.example"}};
  other.source = {{"bookSourceUrl", "https://b.example"}};
  a.key = "only-in-the-first";
  // Declarations, implicit globals and replaced names stay in their own evaluation.
  ASSERT_TRUE(
      evaluate("var leaked = 1; function f() {} implicit = 2; JSON = null; "
               "java = null; delete Math; this.extra = 3; 0",
               a, host));
  Bindings again = a;
  // The first evaluation had a key and this one has none, so typeof key shows whether the old
  // value was left behind.
  again.key.reset();
  // The first three and "extra" were created by the previous script and must be gone. JSON, java
  // and Math were overwritten or deleted there and must be whole again. The key is undefined
  // because it was reset above.
  auto v = evaluate(
      "[typeof leaked, typeof f, typeof implicit, typeof JSON.parse, typeof java.ajax, "
      "typeof Math.max, typeof extra, typeof key].join(' ')",
      again, host);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->text(),
            "undefined undefined undefined function function function undefined "
            "undefined");
  // A global the script made impossible to delete: its value stands, and the next
  // evaluation still does not see it.
  auto fixed = evaluate("Object.defineProperty(this, 'stuck', {value: 5}); stuck", a, host);
  ASSERT_TRUE(fixed) << fixed.error().text();
  EXPECT_EQ(fixed->text(), "5");
  // Runs with the same bindings as the script that defined "stuck", so the fresh scope does not
  // depend on changing the source.
  auto after = evaluate("typeof stuck", a, host);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->text(), "undefined");
  // A changed prototype stays with the source that changed it (its heaps are its own).
  ASSERT_TRUE(evaluate("Array.prototype.extra = 2; String.prototype.trim = null; 0", a, host));
  // Uses the other source's bindings. The added Array property must be absent and String's trim
  // must still be a function there.
  auto w = evaluate("typeof [].extra + ' ' + typeof ''.trim", other, host);
  ASSERT_TRUE(w) << w.error().text();
  EXPECT_EQ(w->text(), "undefined function");
}

TEST(Sandbox, AnotherSourcesVariablesAreOutOfReach) {
  TempDir dir;
  auto store = SourceStore::open(dir.path() / "source_store.json");
  ASSERT_TRUE(store);
  // Both hosts share one store and differ only in the source URL, so any separation between them
  // has to come from that key.
  TestHost a("http://127.0.0.1:9", *store, "https://a.example");
  TestHost other("http://127.0.0.1:9", *store, "https://b.example");
  Bindings ba, bb;
  ba.source = {{"bookSourceUrl", "https://a.example"}};
  bb.source = {{"bookSourceUrl", "https://b.example"}};
  ASSERT_TRUE(
      evaluate("source.setVariable('secret'); cache.put('token', 't'); java.put('v', 1)", ba, a));
  // Reads back under the second source the three kinds of value the first one wrote. join turns
  // null into empty text, so three missing values give "||".
  auto v =
      evaluate("[source.getVariable(), cache.get('token'), java.get('v')].join('|')", bb, other);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->text(), "||");
  // The first source reads its values again. Without this check, the blanks above could also mean
  // that nothing had been stored.
  auto w = evaluate("[source.getVariable(), cache.get('token')].join('|')", ba, a);
  ASSERT_TRUE(w);
  EXPECT_EQ(w->text(), "secret|t");
}

TEST(Sandbox, CancellationEndsTheScript) {
  TestHost host("http://127.0.0.1:9");
  // Set before the evaluation starts, so no second thread is needed to cancel it.
  host.cancel = true;
  auto v = evaluate("for (;;) {}", Bindings{}, host);
  ASSERT_FALSE(v);
  // The time limit would end this loop too, so only the error text shows that the cancellation did
  // it.
  EXPECT_EQ(v.error().text(), kCancelledText);
}

TEST(Sandbox, AfterALimitTheNextEvaluationRunsNormally) {
  TestHost host("http://127.0.0.1:9");
  // The same doubling string as in the table above, used here to leave the engine right after it
  // ran out of memory.
  ASSERT_FALSE(evaluate("var s = 'x'; while (true) s += s;", Bindings{}, host));
  // Runs on the same host and allocates again. Joining 1000 empty slots puts in 999 separators,
  // hence the length of 999.
  auto v = evaluate("new Array(1000).join('a').length", Bindings{}, host);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->text(), "999");
}

}  // namespace
}  // namespace quire::book_source::script
