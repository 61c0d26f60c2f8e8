// The bridge functions and names in scope, with known values; the network ones against a
// loopback server.
#include <gtest/gtest.h>

#include <thread>

#include "book_source/script/engine.h"
#include "test_host.h"

namespace quire::book_source::script {
namespace {

using testing::LoopbackServer;
using testing::TempDir;
using testing::TestHost;

// Folds both outcomes of an evaluation into one string, so a table row needs a single comparison.
// A failed script yields "ERROR: " and the error text, which then shows up as the actual value in
// the mismatch report instead of a dereference of an empty result.
std::string text_of(std::string_view code, const Bindings& b, ScriptHost& host) {
  auto v = evaluate(code, b, host);
  if (!v) return "ERROR: " + v.error().text();
  return v->text();
}

// Both members point at string literals. The expected text is compared with a std::string, so the
// comparison is by content and not by pointer.
struct Case {
  const char* script;
  const char* expected;
};

// GoogleTest builds a new fixture for each TEST_F, so stored values, cookies, logs and bindings
// start afresh per test. Within one test the rows of a table share the host and store, and some
// rows rely on what an earlier row left behind.
class Bridge : public ::testing::Test {
 protected:
  // Declared first, so it is destroyed last: the store keeps its file in this directory.
  TempDir dir;
  // Shared with the host, so a test can check directly what a script wrote through the bridge.
  // CookiesAndCache opens the same path a second time.
  std::shared_ptr<SourceStore> store = *SourceStore::open(dir.path() / "source_store.json");
  // Must stay above the host, whose initializer calls site.base(); members are initialized in
  // declaration order.
  LoopbackServer site;
  TestHost host{site.base(), store};
  // Starts with nothing set. Tests fill in the names they need, and a name left out shows up in
  // the script as undefined or empty.
  Bindings b;
};

TEST_F(Bridge, KnownValues) {
  // Some expectations encode rules. md5Encode16 is the full digest without its first and last 8
  // characters. Bytes are signed, so 0xFF reads as -1. With flag 0, 100 bytes give 136 base64
  // characters broken by two newlines, hence 3 pieces; without the flag there are none. timeFormat
  // works 8 hours ahead of UTC, so 22:13 becomes 06:13 the next day. A list turns into text with
  // one item per line, and null turns into empty text.
  const Case cases[] = {
      // digests
      {"java.md5Encode('abc')", "900150983cd24fb0d6963f7d28e17f72"},
      {"java.md5Encode16('abc')", "3cd24fb0d6963f7d"},
      {"java.md5Encode('书')", "2f3703e4272db9bbc77c91d54977d861"},
      {"java.digestHex('abc', 'SHA-256')",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"java.HMacHex('data', 'HmacSHA256', 'key')",
       "5031fe3d989c6d1537a013fa6e739da23463fdaec3b70137d828e36ace221bd0"},
      // base64 and hex
      {"java.base64Encode('书')", "5Lmm"},
      {"java.base64Encode('hello world')", "aGVsbG8gd29ybGQ="},
      {"java.base64Decode('5Lmm')", "书"},
      {"java.base64Decode('aGVsbG8gd29ybGQ')", "hello world"},
      {"java.base64Decode('yuk=', 'GBK')", "书"},
      {"Array.prototype.join.call(java.base64DecodeToByteArray('AAEC/w=='), ',')", "0,1,2,-1"},
      {"java.base64Encode(java.base64DecodeToByteArray('AAEC/w=='))", "AAEC/w=="},
      {"java.base64Encode(new Array(101).join('a'), 0).split('\\n').length", "3"},
      {"java.base64Encode(new Array(101).join('a')).indexOf('\\n')", "-1"},
      {"java.hexEncodeToString('ab')", "6162"},
      {"java.hexDecodeToString('e4b9a6')", "书"},
      {"java.bytesToStr(java.strToBytes('书', 'GBK'), 'GBK')", "书"},
      {"java.strToBytes('书', 'GBK').length", "2"},
      // ciphers (expected values from `openssl enc`)
      {"java.aesBase64DecodeToString('P+SbfzjUS1vYgCwJqTCp2g==', '0123456789abcdef', "
       "'AES/CBC/PKCS5Padding', 'fedcba9876543210')",
       "第一章 Hello"},
      {"java.aesBase64DecodeToString('nuJ5r3cj7r9JUZpbXEFt0w==', '0123456789abcdef', "
       "'AES/ECB/PKCS5Padding', '')",
       "第一章 Hello"},
      {"java.aesBase64DecodeToString('uvRQED7bS9CQZwdG+4rZKIyKKn1+yWw+"
       "KU1zvk2YIfYHAw8BzjUYd4sSPw65kVjE',"
       " '0123456789abcdef', 'AES/CBC/PKCS7Padding', 'fedcba9876543210')",
       "正文第二段：天色已晚。"},
      {"java.aesBase64DecodeToString('4caCtw0XxHzQtEVO2stzXg==', "
       "'0123456789abcdef0123456789abcdef', 'AES/CBC/PKCS5Padding', 'fedcba9876543210')",
       "Quire 阅读"},
      {"java.aesEncodeToBase64String('第一章 Hello', '0123456789abcdef', 'AES/CBC/PKCS5Padding', "
       "'fedcba9876543210')",
       "P+SbfzjUS1vYgCwJqTCp2g=="},
      {"java.desBase64DecodeToString('SwfrIFj2O6YWJYO7SN/MYQ==', '12345678', "
       "'DES/ECB/PKCS5Padding', '')",
       "DES文本"},
      {"java.aesBase64DecodeToString('3uD9jwEAoVcawxp6njsEBQ==', '0123456789abcdefghijklmn', "
       "'DESede/CBC/PKCS5Padding', '12345678')",
       "三重DES"},
      {"java.createSymmetricCrypto('AES/CBC/PKCS5Padding', '0123456789abcdef', "
       "'fedcba9876543210').decryptStr('P+SbfzjUS1vYgCwJqTCp2g==')",
       "第一章 Hello"},
      {"java.createSymmetricCrypto('AES/ECB/PKCS5Padding', '0123456789abcdef')"
       ".encryptBase64('第一章 Hello')",
       "nuJ5r3cj7r9JUZpbXEFt0w=="},
      // time: 1700000000000 is 2023-11-14 22:13:20 UTC
      {"java.timeFormat(1700000000000)", "2023/11/15 06:13"},
      {"java.timeFormat(0)", "1970/01/01 08:00"},
      {"java.timeFormat('1700000000000')", "2023/11/15 06:13"},
      {"java.timeFormatUTC(1700000000000, 'yyyy-MM-dd HH:mm:ss', 0)", "2023-11-14 22:13:20"},
      // text
      {"java.encodeURI('书 a&b')", "%E4%B9%A6%20a%26b"},
      {"java.encodeURI(\"-._~(!)*'\")", "-._~%28%21%29%2A%27"},
      {"java.encodeURI('书', 'GBK')", "%CA%E9"},
      {"java.t2s('學習軟體與漢字')", "学习软体与汉字"},
      {"java.s2t('书')", "書"},
      {"java.toNumChapter('第一百二十三章 回家')", "第123章 回家"},
      {"java.toNumChapter('第十章')", "第10章"},
      {"java.toNumChapter('第两千零一章')", "第2001章"},
      {"java.toNumChapter('第一二三章')", "第123章"},
      {"java.randomUUID().length", "36"},
      {"java.androidId() == java.androidId()", "true"},
      // the @put/@get store
      {"java.put('bid', 7); java.get('bid')", "7"},
      {"java.get('never-put')", ""},
      {"java.put('k', 'v')", "v"},
      // values to text
      {"(3-1)*20", "40"},
      {"1/3", "0.3333333333333333"},
      {"1e21", "1e+21"},
      {"0.000001", "0.000001"},
      {"1.5e-7", "1.5e-7"},
      {"[1, 'a', null]", "1\na\n"},
      {"({a: 1, b: [true]})", "{\"a\":1,\"b\":[true]}"},
      {"null", ""},
      {"var x = 2; x * 3", "6"},
      {"(function () { return 'iife'; })()", "iife"},
      {"String.fromCharCode(0xD83D, 0xDE00)", "😀"},
      // the newer library functions sources call
      {"'abc'.includes('b') + ' ' + 'abc'.startsWith('a') + ' ' + 'abc'.endsWith('c')",
       "true true true"},
      {"[1, 2, 3].includes(2)", "true"},
      {"Array.from('ab').join('-')", "a-b"},
      {"Object.assign({a: 1}, {b: 2}).b", "2"},
      {"'5'.padStart(3, '0') + 'x'.repeat(2)", "005xx"},
      {"[1, 2, 3].find(function (x) { return x > 1; })", "2"},
      {"[1, 2, 3].findIndex(function (x) { return x > 1; })", "1"},
      {"Object.keys({a: 1, b: 2}).length + Object.values({a: 1}).length", "3"},
      {"Object.entries({a: 1})[0].join('=')", "a=1"},
      {"Number.isInteger(3) + ' ' + Number.parseInt('7')", "true 7"},
      {"' a '.trimStart() + '|' + ' a '.trimEnd() + '|'", "a | a|"},
      {"[[1], [2, [3]]].flat().length + ' ' + [1, [2]].flatMap(function (x) { return [x]; "
       "}).length",
       "3 2"},
      {"'a-b-a'.replaceAll('a', 'c') + ' ' + Object.fromEntries([['k', 1]]).k", "c-b-c 1"},
      {"[NaN].includes(NaN) + ' ' + [1, 2].includes(1, 1)", "true false"},
      {"new Date(1700000000000).getTime()", "1700000000000"},
      {"encodeURIComponent('书 a')", "%E4%B9%A6%20a"},
  };
  // Each row is an evaluation of its own, so rows can reuse variable names. EXPECT lets the
  // remaining rows run after a mismatch, and the streamed script tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(text_of(c.script, b, host), c.expected) << c.script;
}

// Binds the per-request names and reads them back from scripts. The next chapter's URL is
// deliberately not bound, because one row expects its type to be undefined.
TEST_F(Bridge, NamesInScope) {
  // The outer and inner spaces tell two rows apart: removing all whitespace gives "ab", while trim
  // gives "a b".
  b.result = Value::of("  a b  ");
  b.src = "<html>raw</html>";
  b.base_url = "https://www.example.com/book/1/";
  b.key = "书";
  b.page = 3;
  b.title = "第一章";
  // The URL doubles as the source's key: source.getKey() returns it, and the store lookup at the
  // end of the test uses it to find the variable.
  b.source = {{"bookSourceUrl", "https://source.example"}, {"bookSourceName", "Example"}};
  // Holds a number beside the strings. The row with Object.keys expects exactly these three names
  // in this order, so getVariable, setVariable and variable must not be enumerable.
  b.book = {{"name", "Alpha"}, {"origin", "https://source.example"}, {"durChapterIndex", 4}};
  b.chapter = {{"title", "第一章"}, {"index", 2}, {"url", "/c/2"}};
  // Seeds the value that book.getVariable() and book.variable return. A later row replaces it with
  // "x2", so the row that expects "per-book" has to come first.
  host.book_var = "per-book";
  // Numbers must arrive as numbers: with page 3, (page - 1) * 20 is 40, and appending it to the
  // key gives "书40". JSON.stringify(source) must show the two fields alone, without the methods
  // the bridge adds.
  const Case cases[] = {
      {"result.replace(/\\s+/g, '')", "ab"},
      {"src", "<html>raw</html>"},
      {"baseUrl.replace(/\\/book\\//, '/list/')", "https://www.example.com/list/1/"},
      {"key + (page - 1) * 20", "书40"},
      {"title", "第一章"},
      {"book.name + '|' + book.origin + '|' + book.durChapterIndex",
       "Alpha|https://source.example|4"},
      {"book.getVariable() + '|' + book.variable", "per-book|per-book"},
      {"book.setVariable('x2'); book.getVariable()", "x2"},
      {"chapter.index + chapter.url", "2/c/2"},
      {"source.getKey() + ' ' + source.bookSourceName", "https://source.example Example"},
      {"source.setVariable('token=1'); source.getVariable()", "token=1"},
      {"typeof nextChapterUrl", "undefined"},
      {"String(result).trim()", "a b"},
      {"Object.keys(book).join(',')", "name,origin,durChapterIndex"},
      {"JSON.stringify(source)",
       "{\"bookSourceUrl\":\"https://source.example\",\"bookSourceName\":\"Example\"}"},
  };
  // The bindings stay the same for all rows, but the host and the store keep what the rows set.
  // The check after the loop depends on the row that calls source.setVariable.
  for (const auto& c : cases) EXPECT_EQ(text_of(c.script, b, host), c.expected) << c.script;
  // The source variable went to the store, under this source.
  EXPECT_EQ(store->variable("https://source.example"), "token=1");
}

TEST_F(Bridge, ListResultsAndObjects) {
  b.result = Value::list({Value::of("a"), Value::of("b")});
  // The length and the size have to be numbers: 2 + 2 is 4, and adding the item "b" gives "4b". If
  // either were text, the result would be "22b".
  EXPECT_EQ(text_of("result.toArray().length + result.size() + result.get(1)", b, host), "4b");
  // The usual shape of a generated chapter list: the loop pushes one object for each i from 1 to
  // 2, and the last expression is the script's value.
  auto v = evaluate("var l=[];for(var i=1;i<=2;i++)l.push({n:'Part '+i,u:'/p/'+i});l", b, host);
  // The lines below dereference the result and index into it, so a failure here, in the kind or in
  // the size has to stop the test.
  ASSERT_TRUE(v) << v.error().text();
  ASSERT_EQ(v->kind, Value::Kind::List);
  ASSERT_EQ(v->items.size(), 2u);
  // Index 1 is the object pushed with i = 2, which is why both fields end in 2.
  EXPECT_EQ(v->items[1].field("n")->text(), "Part 2");
  EXPECT_EQ(v->items[1].field("u")->text(), "/p/2");
}

TEST_F(Bridge, RulesThroughTheHost) {
  const std::string page =
      "<ul class=books><li class=item><a href='/book/1/'>Alpha</a> <span class=au>Ann</span>"
      "</li><li class='item hot'><a href='/book/2/'>Beta</a> <span class=au>Bob</span></li></ul>";
  // No base address is passed with the content. The loop below sets the same content again before
  // every row.
  host.set_content(Value::of(page), std::nullopt);
  // Covers several rule forms against the page, and JSON paths against text or an object passed as
  // the second argument. On a set of elements, text() joins all the texts with a space, while
  // attr() gives the value of the first element only.
  const Case cases[] = {
      {"java.getString('@@li.hot a@text')", "Beta"},
      {"java.getStringList('@css:span.au@text').join('|')", "Ann|Bob"},
      {"java.getElements('@css:li.item').length", "2"},
      {"java.getElement('@css:li.hot').select('span').text()", "Bob"},
      {"java.getElement('@css:li.hot a').attr('href')", "/book/2/"},
      {"java.getElements('@css:li a').text()", "Alpha Beta"},
      {"java.getElements('@css:li').select('a').attr('href')", "/book/1/"},
      {"java.getString('$.data.list[0].title', '{\"data\":{\"list\":[{\"title\":\"J\"}]}}')", "J"},
      {"java.getString('$.a', {a: 5})", "5"},
      {"java.setContent('{\"x\":[1,2]}', 'https://b.example/'); "
       "java.getStringList('$.x[*]').join()",
       "1,2"},
      {"var d = org.jsoup.Jsoup.parse('<p id=n>Hi <b>you</b></p>'); d.select('#n').text() + '|' + "
       "d.select('b').html()",
       "Hi you|you"},
  };
  for (const auto& c : cases) {
    // One row calls java.setContent and so replaces the page. Without this reset, the rows after
    // it would run their rules against that JSON.
    host.set_content(Value::of(page), std::nullopt);
    EXPECT_EQ(text_of(c.script, b, host), c.expected) << c.script;
  }
  // The row after java.setContent has set the page again with no base, yet the base from the
  // script is still here: nullopt leaves the earlier base in place.
  EXPECT_EQ(host.content_base, "https://b.example/");
  host.set_content(Value::of(page), std::nullopt);
  // The second argument true asks for addresses: the links come out absolute, one per line. They
  // resolve against the site's base and not against the content base a script set earlier.
  EXPECT_EQ(text_of("java.getString('@css:li a@href', true)", b, host),
            site.base() + "/book/1/\n/book/2/");
  // A list of elements as the script's value: the host gets its own elements back.
  auto v = evaluate("java.getElements('@css:li a')", b, host);
  ASSERT_TRUE(v);
  ASSERT_EQ(v->items.size(), 2u);
  // The kind has to be checked before the element member is read, since that member has a meaning
  // for element values only.
  ASSERT_EQ(v->items[0].kind, Value::Kind::Element);
  // The handle must still work after the evaluation that produced it has ended, because the host
  // resolves it here from outside the script.
  EXPECT_EQ(host.element_text(v->items[1].element), "Beta");
  // A rule error reaches the script as an exception.
  EXPECT_EQ(text_of("try { java.getString('@css:li[') ; 'no' } catch (e) { 'caught' }", b, host),
            "caught");
}

TEST_F(Bridge, JavaShims) {
  // The gzip row reads lines until readLine returns null. The zlib row reads 32 bytes through a
  // 7-byte buffer, so the first read ends inside the third character; the bytes have to be
  // gathered first and decoded once at the end. URLEncoder writes a space as "+", unlike
  // java.encodeURI, which writes %20.
  const Case cases[] = {
      {"var C = javax.crypto.Cipher, S = javax.crypto.spec;"
       "var c = C.getInstance('AES/CBC/PKCS5Padding');"
       "c.init(C.DECRYPT_MODE, new S.SecretKeySpec(String('0123456789abcdef').getBytes(), 'AES'),"
       " new S.IvParameterSpec(String('fedcba9876543210').getBytes()));"
       "new java.lang.String(c.doFinal(java.base64DecodeToByteArray('P+SbfzjUS1vYgCwJqTCp2g==')),"
       " 'UTF-8') + ''",
       "第一章 Hello"},
      {"var imp = new JavaImporter(javax.crypto, javax.crypto.spec, java.lang);"
       "with (imp) { var c = Cipher.getInstance('AES/ECB/PKCS5Padding');"
       " c.init(Cipher.DECRYPT_MODE, new SecretKeySpec(String('0123456789abcdef').getBytes(),"
       " 'AES')); String(new String(c.doFinal(android.util.Base64.decode("
       "'nuJ5r3cj7r9JUZpbXEFt0w==', 0)), 'utf-8')) }",
       "第一章 Hello"},
      {"importPackage(Packages.android.util); Base64.encodeToString(String('书').getBytes(), "
       "Base64.NO_WRAP)",
       "5Lmm"},
      {"var b = java.util.Base64.getDecoder().decode('5Lmm'); String(new java.lang.String(b, "
       "'UTF-8'))",
       "书"},
      {"java.util.Base64.getEncoder().encodeToString(String('hello world').getBytes())",
       "aGVsbG8gd29ybGQ="},
      {"java.net.URLEncoder.encode('书 a', 'UTF-8')", "%E4%B9%A6+a"},
      {"java.net.URLDecoder.decode('%E4%B9%A6+a', 'UTF-8')", "书 a"},
      {"java.lang.Integer.parseInt('ff', 16)", "255"},
      {"new java.lang.String(java.strToBytes('书', 'GBK'), 'GBK')", "书"},
      {"new String('boxed')", "boxed"},
      // a gzip body read through the stream classes (gzip -n | base64)
      {"importPackage(java.io, java.util.zip);"
       "var gz = new GZIPInputStream(new ByteArrayInputStream(java.base64DecodeToByteArray("
       "'H4sIAAAAAAAAA3u+Zs2THQ3PVy9QeNrX/XzPymdrFz+b1s71HCi8q+fFwh4Av46MbiAAAAA=')));"
       "var r = new BufferedReader(new InputStreamReader(gz, 'UTF-8')), line, out = [];"
       "while ((line = r.readLine()) != null) out.push(line); out.join('|')",
       "第一章 压缩正文|第二行"},
      // zlib data read into a buffer
      {"var s = new java.util.zip.InflaterInputStream(new java.io.ByteArrayInputStream("
       "java.base64DecodeToByteArray('eJx7vmbNkx0Nz1cvUHja1/18z8pnaxc/m9bO9RwovKvnxcIeAGuFFbk=')));"
       "var buf = java.lang.reflect.Array.newInstance(java.lang.Byte.TYPE, 7), n,"
       " o = new java.io.ByteArrayOutputStream();"
       "while ((n = s.read(buf)) != -1) o.write(buf, 0, n); o.toString('UTF-8')",
       "第一章 压缩正文\n第二行"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.script, b, host), c.expected) << c.script;
}

TEST_F(Bridge, LogAndToast) {
  // The final 1 is the script's value, so the comparison also shows that none of the three calls
  // threw.
  EXPECT_EQ(text_of("java.log('seen'); java.toast('short'); java.longToast('long'); 1", b, host),
            "1");
  // One entry only: toasts are recorded apart from the log. The size is asserted first because the
  // next line indexes the vector.
  ASSERT_EQ(host.logs.size(), 1u);
  EXPECT_EQ(host.logs[0], "seen");
  // The host records each toast as its length, a colon and the text, in call order.
  EXPECT_EQ(host.toasts, (std::vector<std::string>{"short:short", "long:long"}));
  // java.log returns its argument, so scripts can wrap it around a value in the middle of an
  // expression.
  EXPECT_EQ(text_of("java.log('x') + '!'", b, host), "x!");
  // logType writes the name of its argument's type to the log. The calls run in order, so the
  // entry for 's' is the last one and the entry for null comes just before it.
  EXPECT_EQ(text_of("java.logType([]); java.logType(null); java.logType('s'); 0", b, host), "0");
  EXPECT_EQ(host.logs.back(), "string");
  EXPECT_EQ(host.logs[host.logs.size() - 2], "null");
}

TEST_F(Bridge, CookiesAndCache) {
  // The order of the rows matters. The first sets two cookies for one site, and the second must
  // add to the first and not replace it. The next row reads them in a separate evaluation, where
  // "2" and "1" join to "21", and the row after that removes them. A missing cache entry is null,
  // not empty text.
  const Case cases[] = {
      {"cookie.setCookie('https://a.example/x', 'sid=1'); cookie.setCookie('https://a.example/', "
       "'u=2'); cookie.getCookie('https://a.example/')",
       "sid=1; u=2"},
      {"cookie.getKey('https://a.example/', 'u') + java.getCookie('https://a.example', 'sid')",
       "21"},
      {"cookie.removeCookie('https://a.example/'); cookie.getCookie('https://a.example/')", ""},
      {"cache.put('token', 'abc', 60); cache.get('token')", "abc"},
      {"cache.get('missing') === null", "true"},
      {"cache.put('gone', 'x'); cache.delete('gone'); cache.get('gone') === null", "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.script, b, host), c.expected) << c.script;
  // Across evaluations and across a reopened store (a second request, a later run).
  EXPECT_EQ(text_of("cache.put('sign', 'k-1', 3600); 1", b, host), "1");
  EXPECT_EQ(text_of("cache.get('sign')", b, host), "k-1");
  // Opens the file while the first store is still alive, so the values must have reached the disk
  // when they were put and not when the store closes.
  auto reopened = SourceStore::open(dir.path() / "source_store.json");
  ASSERT_TRUE(reopened);
  TestHost later(site.base(), *reopened);
  // "sign" was put just above and "token" by a row of the table, so both kinds of entry have to
  // survive the reopening.
  EXPECT_EQ(text_of("cache.get('sign') + '|' + cache.get('token')", b, later), "k-1|abc");
}

TEST_F(Bridge, Network) {
  auto& s = site.server();
  // The header is set as "X-Token" and read by a script as "x-token", so the lookup must ignore
  // case. The non-ASCII body shows that the response is decoded as UTF-8.
  s.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Token", "t1");
    res.set_content("你好", "text/plain; charset=utf-8");
  });
  // Returns the request body and one header together, so a single response shows that both were
  // sent.
  s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body + "|" + req.get_header_value("X-A"), "text/plain");
  });
  // The row that uses this path expects status 302 and the Location header, so java.get must hand
  // back the redirect itself and not follow it.
  s.Get("/moved",
        [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
  s.Get("/json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"data":{"list":[{"t":"A"},{"t":"B"}]}})", "application/json");
  });
  std::string base = site.base();
  // A URL may carry its request options as JSON after a comma. An array of URLs gives an array of
  // responses. java.get with a second argument is a request, while with one argument it reads the
  // stored values. The last row cannot reach its address: java.ajax then gives empty text and does
  // not throw.
  const Case cases[] = {
      {"java.ajax(baseUrl + '/hello')", "你好"},
      {"java.ajax('/hello')", "你好"},
      {"java.ajax(baseUrl + '/echo,{\"method\":\"POST\",\"body\":\"a=1\","
       "\"headers\":{\"X-A\":\"h\"}}')",
       "a=1|h"},
      {"java.ajax([baseUrl + '/hello', baseUrl + '/json']).length", "2"},
      {"JSON.parse(java.ajax(baseUrl + '/json')).data.list.map(function (x) { return x.t; })"
       ".join('')",
       "AB"},
      {"var r = java.connect(baseUrl + '/hello'); r.body() + r.code() + r.header('x-token')",
       "你好200t1"},
      {"java.post(baseUrl + '/echo', 'q=2', {'X-A': 'p'}).body()", "q=2|p"},
      {"var r = java.get(baseUrl + '/moved', {}); r.statusCode() + ' ' + r.header('Location')",
       "302 /hello"},
      {"java.ajax('http://192.0.2.1/unknown-host')", ""},
  };
  // Has to be set before the loop, as most rows build their URL from baseUrl in the script.
  b.base_url = base;
  for (const auto& c : cases) EXPECT_EQ(text_of(c.script, b, host), c.expected) << c.script;
  // The failed ajax left its error in the log.
  EXPECT_FALSE(host.logs.empty());
}

TEST_F(Bridge, ConcurrentEvaluationsWithBlockingAjax) {
  // The delay makes the requests overlap, and echoing i lets each thread recognise its own
  // response.
  site.server().Get("/slow", [](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    res.set_content("slow-" + req.get_param_value("i"), "text/plain");
  });
  b.base_url = site.base();
  // Sized before the threads start, so each one writes its own element and the vector never
  // reallocates under them.
  std::vector<std::string> out(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it; the rest is captured by
    // reference, which holds because all threads are joined below. The bindings are shared, but
    // evaluate only gets them as const.
    threads.emplace_back([&, i] {
      // Each thread has a host of its own, so no host state is shared between the running scripts.
      TestHost h(site.base());
      // The script goes on working after the blocking call: for i = 3 the server sends "slow-3"
      // and the script must return "SLOW-3". A mix-up between evaluations would show as a wrong
      // number.
      out[i] = text_of(
          "var r = java.ajax(baseUrl + '/slow?i=" + std::to_string(i) + "'); r.toUpperCase()", b,
          h);
    });
  }
  // The results may be read only after every thread has finished writing.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], "SLOW-" + std::to_string(i));
}

TEST_F(Bridge, WaitingOnTheNetworkIsNotScriptTime) {
  // The 400 ms wait must stay clearly longer than the 150 ms limit set below, or the test would
  // pass even if waiting were counted as script time.
  site.server().Get("/wait", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    res.set_content("done", "text/plain");
  });
  b.base_url = site.base();
  Limits l;
  // Limits CPU time only; the other limits keep their defaults.
  l.cpu = std::chrono::milliseconds(150);
  auto v = evaluate("java.ajax(baseUrl + '/wait')", b, host, l);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->text(), "done");
}

TEST_F(Bridge, TextComesOutAsUtf8) {
  // Input and expected output as raw bytes. EF BF BD is U+FFFD, the replacement character. The cut
  // sequence is the first two of the three bytes of "书", and each stray byte is replaced on its
  // own, giving two replacement characters.
  const std::pair<std::string, std::string> cases[] = {
      {"a\xff", "a\xEF\xBF\xBD"},                // a malformed byte handed in
      {"\xE4\xB9", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // a cut sequence
      {"书", "书"},
  };
  for (const auto& [in, want] : cases) {
    b.result = Value::of(in);
    // Appending an empty string makes the script build a new string, so the text passes through
    // the engine in both directions.
    EXPECT_EQ(text_of("result + ''", b, host), want);
  }
  EXPECT_EQ(text_of("'\\uD83D' + '|'", b, host), "\xEF\xBF\xBD|");  // a lone surrogate
}

// Uses no fixture, since needs_browser only looks at the script's text. The scripts are never run,
// so names such as url and img need no value.
TEST(BrowserScan, MarksScriptsThatNeedABrowser) {
  // A call through brackets counts as well as one through a dot. The name has to match as a whole:
  // startBrowserLater merely begins with a listed name and must not be reported.
  const std::pair<const char*, bool> cases[] = {
      {"java.startBrowserAwait(url, '验证')", true},
      {"java.startBrowser(u,'t')", true},
      {"var c = java.getVerificationCode(img)", true},
      {"java.queryTTF(f); java.replaceFont(r, a, b)", true},
      {"java.webView(null, url, js)", true},
      {"java['startBrowser'](u)", true},
      {"var startBrowserLater = 1", false},
      {"java.ajax(url)", false},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(needs_browser(s), want) << s;
}

}  // namespace
}  // namespace quire::book_source::script
