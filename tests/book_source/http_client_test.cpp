/*
 * Drives HttpClient, the charset decoding and the token bucket, with a live loopback server
 * wherever requests are involved, and checks both what comes back and what arrived. A client takes
 * its settings from a BookSource when it is created, so a test fills in the fields first and
 * creates another client after changing them. Timing checks use the steady clock, the same one the
 * fixture stamps requests with, so the values can be subtracted. Cancellation tests start a
 * request as a runtime task, wait until it has reached the server or the token queue, and only
 * then cancel and join it.
 */
#include "book_source/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "book_source/book.h"
#include "book_source/charset.h"
#include "fixture_site.h"
#include "runtime/runtime.h"

namespace quire::book_source {
namespace {

using namespace std::chrono_literals;
using testing::FixtureSite;

// Sets just the name and the address and leaves the rest at its defaults, so that a result can be
// traced to the field a test adds. The address may be one that does not parse: creation still
// succeeds and the error comes from get().
BookSource plain_source(const std::string& base) {
  BookSource s;
  s.book_source_name = "t";
  s.book_source_url = base;
  return s;
}

// Waits until `done()` holds, for at most `limit`.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 5000ms) {
  // The deadline is looked at only after done() has failed, so the condition is tried at least
  // once, whatever the limit.
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(HttpClient, ResolvesAgainstTheBaseUrl) {
  struct Case {
    std::string base, url, expected;
  };
  // Some cases worth tracing: "httpbin" starts like a scheme but is a relative path; "../2/"
  // climbs out of /book/1/ to give /book/2/; "?page=2" replaces the whole query and keeps the path
  // /a/b; "//c.test/x" takes only the scheme from the base; and the fragment "#second" is dropped.
  const std::vector<Case> cases = {
      {"http://b.test", "/book/1.html", "http://b.test/book/1.html"},
      {"http://b.test", "book/1.html", "http://b.test/book/1.html"},
      {"http://b.test/", "/x", "http://b.test/x"},
      {"http://b.test", "", "http://b.test/"},
      {"http://b.test", "https://c.test/x", "https://c.test/x"},
      {"http://b.test", "httpbin", "http://b.test/httpbin"},
      {"http://b.test/book/1/", "1.html", "http://b.test/book/1/1.html"},
      {"http://b.test/book/1/", "../2/", "http://b.test/book/2/"},
      {"http://b.test/a/b?x=1", "?page=2", "http://b.test/a/b?page=2"},
      {"https://b.test/a", "//c.test/x", "https://c.test/x"},
      {"http://b.test#second", "/x", "http://b.test/x"},
  };
  for (const auto& c : cases) {
    auto client = HttpClient::create(plain_source(c.base));
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->resolve(c.url), c.expected);
  }
}

TEST(HttpClient, CreationChecksHeadersAndRateLimit) {
  struct Case {
    const char* label;
    std::optional<std::string> header;
    std::optional<std::map<std::string, std::string>> config_header;
    std::optional<RateLimit> rate;
    std::string error;  // a prefix of the error text; empty when creation succeeds
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"header object", R"({"A":"1"})", std::nullopt, std::nullopt, ""},
      {"header array", R"(["A"])", std::nullopt, std::nullopt, "header 不是 JSON 对象"},
      // What the collections write: numbers as text, object literals, blanks, unreadable text
      // (left out).
      {"header value not a string", R"({"A":1})", std::nullopt, std::nullopt, ""},
      {"header text not json", "{A", std::nullopt, std::nullopt, ""},
      {"header object literal", "{'User-Agent':'x', A:'1',}", std::nullopt, std::nullopt, ""},
      {"blank header", " ", std::nullopt, std::nullopt, ""},
      {"header name with a space", R"({"A B":"1"})", std::nullopt, std::nullopt,
       "header name is not valid: invalid HTTP header name"},
      {"header value with a line feed", R"({"A":"1\n2"})", std::nullopt, std::nullopt,
       "header value is not valid: failed to parse header value"},
      {"config header value with DEL", std::nullopt,
       std::map<std::string, std::string>{{"A", "\x7f"}}, std::nullopt,
       "header value is not valid: failed to parse header value"},
      {"tab is allowed", R"({"A":"1\t2"})", std::nullopt, std::nullopt, ""},
      {"negative fillDuration", std::nullopt, std::nullopt, RateLimit{2, -1.0}, "rateLimit"},
      {"infinite fillDuration", std::nullopt, std::nullopt, RateLimit{2, inf}, "rateLimit"},
      {"NaN fillDuration", std::nullopt, std::nullopt, RateLimit{2, std::nan("")}, "rateLimit"},
      {"huge fillDuration", std::nullopt, std::nullopt, RateLimit{2, 1e300}, "rateLimit"},
      {"maxCount above 2^61-1", std::nullopt, std::nullopt, RateLimit{kMaxTokenCount + 1, 1.0},
       "rateLimit"},
      {"maxCount at 2^61-1", std::nullopt, std::nullopt, RateLimit{kMaxTokenCount, 0.0}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Creating a client sends nothing, so this address only has to be well formed; no server needs
    // to listen there.
    BookSource s = plain_source("http://127.0.0.1:1");
    s.header = c.header;
    s.http_config.header = c.config_header;
    s.http_config.rate_limit = c.rate;
    auto client = HttpClient::create(s);
    if (c.error.empty()) {
      // gtest evaluates the streamed text only when the check fails, so error() is not called on a
      // client that was created.
      EXPECT_TRUE(client.has_value()) << client.error().text();
    } else {
      ASSERT_FALSE(client.has_value());
      EXPECT_TRUE(client.error().text().starts_with(c.error)) << client.error().text();
    }
  }
}

// The two header settings are not merged. While the source's own header is set, the config map is
// ignored as a whole, so X-Config is missing from the first request even though no name clashes;
// it is sent once the source header is gone.
TEST(HttpClient, SourceHeaderBeatsConfigHeader) {
  FixtureSite site;
  BookSource s = plain_source(site.base());
  s.header = R"({"X-Source":"from header","Referer":"http://127.0.0.1/"})";
  s.http_config.header = std::map<std::string, std::string>{{"X-Config", "from config"}};
  auto both = HttpClient::create(s);
  ASSERT_TRUE(both.has_value());
  ASSERT_TRUE(both->get("/count").has_value());
  s.header.reset();
  auto config_only = HttpClient::create(s);
  ASSERT_TRUE(config_only.has_value());
  ASSERT_TRUE(config_only->get("count").has_value());

  auto seen = site.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("X-Source"), "from header");
  EXPECT_EQ(seen[0].header("Referer"), "http://127.0.0.1/");
  EXPECT_FALSE(seen[0].has_header("X-Config"));
  EXPECT_EQ(seen[1].header("X-Config"), "from config");
  EXPECT_FALSE(seen[1].has_header("X-Source"));
}

TEST(HttpClient, RespondTimeIsNoTimeout) {
  FixtureSite site;  // /slow answers after 600 ms
  BookSource s = plain_source(site.base());
  // A measured response time of the collections: never a limit.
  s.respond_time = 100;
  // If respond_time were taken as a limit in milliseconds, its 100 would run out well before the
  // 600 ms that /slow needs.
  auto patient = HttpClient::create(s);
  ASSERT_TRUE(patient.has_value());
  EXPECT_FALSE(patient->timeout().has_value());
  auto slow = patient->get("/slow");
  ASSERT_TRUE(slow.has_value()) << slow.error().text();
  EXPECT_EQ(*slow, "<p>slow</p>");

  s.http_config.timeout = 100;
  auto hasty = HttpClient::create(s);
  ASSERT_TRUE(hasty.has_value());
  EXPECT_EQ(hasty->timeout(), std::chrono::milliseconds(100));
  auto failed = hasty->get("/slow");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), SourceErrorKind::Http);
  // The error text has to name the address, so that a failure can be traced to its request.
  EXPECT_NE(failed.error().text().find("/slow"), std::string::npos) << failed.error().text();

  // This count does not fit a signed 64-bit millisecond value. If it wrapped to a negative
  // timeout, the request would fail at once; it has to act as a very long limit instead.
  s.http_config.timeout = std::numeric_limits<std::uint64_t>::max();
  auto huge = HttpClient::create(s);
  ASSERT_TRUE(huge.has_value());
  EXPECT_TRUE(huge->get("/count").has_value());

  // A zero timeout runs out before anything is sent.
  s.http_config.timeout = 0;
  auto zero = HttpClient::create(s);
  ASSERT_TRUE(zero.has_value());
  // The record already holds the earlier requests, so the check compares with this count and not
  // with zero.
  const auto before_zero = site.seen().size();
  auto timed_out = zero->get("/count");
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error().kind(), SourceErrorKind::Http);
  EXPECT_EQ(site.seen().size(), before_zero);
}

TEST(HttpClient, ConcurrentRateSpacesRequests) {
  FixtureSite site;
  BookSource s = plain_source(site.base());
  // A plain number is the gap in milliseconds between two request starts. Three requests have two
  // gaps, 2 × 150 = 300 ms, which is the bound checked below.
  s.concurrent_rate = "150";
  auto client = HttpClient::create(s);
  ASSERT_TRUE(client.has_value());
  // The third request starts 300 ms after the first at the earliest, however the server's
  // clock sees them arrive (a slow first connection shortens the gaps it measures).
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->get("/count").has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  ASSERT_EQ(site.seen().size(), 3u);
  // The other form is count/period: two requests in 1000 ms. Text that is empty or not a number
  // gives no rate at all.
  EXPECT_EQ(parse_concurrent_rate("2/1000")->count, 2u);
  EXPECT_EQ(parse_concurrent_rate("2/1000")->period_ms, 1000u);
  EXPECT_FALSE(parse_concurrent_rate(""));
  EXPECT_FALSE(parse_concurrent_rate("fast"));
}

TEST(HttpClient, BodiesWhateverTheStatusAndDecodedByCharset) {
  FixtureSite site;
  auto client = HttpClient::create(plain_source(site.base()));
  ASSERT_TRUE(client.has_value());
  // The status is 404, yet get() succeeds and hands over the page: an HTTP status is not treated
  // as a failure to fetch.
  auto missing = client->get("/missing");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, "<div id=\"content\"><p>没有这一章</p></div>");
  auto gbk = client->get("/gbk");
  ASSERT_TRUE(gbk.has_value());
  // Four of the five bytes make two characters; the trailing FF is replaced and does not fail the
  // whole body.
  EXPECT_EQ(*gbk, "中文\uFFFD");
  auto latin = client->get("/latin");  // no charset: UTF-8, the bad byte replaced
  ASSERT_TRUE(latin.has_value());
  EXPECT_EQ(*latin, "caf\uFFFD");
  auto redirected = client->get("/old");
  ASSERT_TRUE(redirected.has_value());
  EXPECT_NE(redirected->find("第7章"), std::string::npos);
  // Five entries for four calls: following /old is a request of its own to /chapter/7. The exact
  // list also shows that nothing was sent twice.
  EXPECT_EQ(site.targets(),
            (std::vector<std::string>{"/missing", "/gbk", "/latin", "/old", "/chapter/7"}));
  // No server is expected on port 1, so the connection itself fails. That is an Http error, unlike
  // the 404 above, which did bring a body.
  auto refused = HttpClient::create(plain_source("http://127.0.0.1:1"));
  ASSERT_TRUE(refused.has_value());
  auto r = refused->get("/x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), SourceErrorKind::Http);
}

TEST(HttpClient, CompressedBodiesAskedForByTheSourceAreDecoded) {
  FixtureSite site;  // compresses its answers when the request accepts gzip or br
  struct Case {
    std::optional<std::string> header;
    std::string accept_encoding;  // as the server saw it; empty when not sent
  };
  // The second case writes the header name in lower case, which the fixture's lookup accepts. The
  // last one shows that the client adds no Accept-Encoding of its own.
  const std::vector<Case> cases = {
      {R"({"Accept-Encoding":"gzip, deflate"})", "gzip, deflate"},
      {R"({"accept-encoding":"br"})", "br"},
      {std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.value_or("no header"));
    // One site serves all the cases, so the record is emptied to leave exactly one request to
    // inspect in each round.
    site.clear();
    BookSource s = plain_source(site.base());
    s.header = c.header;
    auto client = HttpClient::create(s);
    ASSERT_TRUE(client.has_value());
    auto body = client->get("/chapter/5");
    ASSERT_TRUE(body.has_value()) << body.error().text();
    EXPECT_EQ(*body, "<div id=\"content\"><p>第5章</p><p>  正文  </p></div>");
    auto seen = site.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Accept-Encoding"), c.accept_encoding);
  }
}

TEST(HttpClient, UrlsThatDoNotParseSendNothing) {
  FixtureSite site;
  const std::string host = "127.0.0.1:" + std::to_string(site.port());
  struct Case {
    std::string base, url;
  };
  // The last base is refused for its host: the label begins with a combining accent, which IDNA
  // does not allow.
  const std::vector<Case> cases = {
      {host, "/count"},  // no scheme: nothing is guessed
      {host, "count"},
      {site.base(), "httpx://" + host + "/count"},
      {"http://\u0301a.localhost:" + std::to_string(site.port()), "/count"},  // no IDNA form
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " " + c.url);
    auto client = HttpClient::create(plain_source(c.base));
    ASSERT_TRUE(client.has_value());
    auto r = client->get(c.url);
    ASSERT_FALSE(r.has_value()) << *r;
    EXPECT_EQ(r.error().kind(), SourceErrorKind::Http);
  }
  EXPECT_TRUE(site.targets().empty());
}

TEST(HttpClient, OnlyHttpAndHttpsAreFetched) {
  FixtureSite site;
  auto local = HttpClient::create(plain_source("file:///etc"));
  ASSERT_TRUE(local.has_value());
  auto file = local->get("hostname");
  ASSERT_FALSE(file.has_value()) << *file;
  EXPECT_EQ(file.error().kind(), SourceErrorKind::Http);
  auto client = HttpClient::create(plain_source(site.base()));
  ASSERT_TRUE(client.has_value());
  auto redirected = client->get("/to-file");  // a redirect does not lead off the web either
  ASSERT_FALSE(redirected.has_value()) << *redirected;
  EXPECT_EQ(redirected.error().kind(), SourceErrorKind::Http);
  // The first hop did reach the server, so the error comes from the redirect target and not from
  // the original address.
  EXPECT_EQ(site.targets(), std::vector<std::string>{"/to-file"});
}

TEST(HttpClient, NonAsciiHostsAreSentInTheirIdnaForm) {
  FixtureSite site;
  const std::string port = std::to_string(site.port());
  // Names under .localhost stand for the loopback interface, so the fixture is reached without a
  // DNS entry for the test name.
  auto client = HttpClient::create(plain_source("http://测试.localhost:" + port));
  ASSERT_TRUE(client.has_value());
  auto r = client->get("/search?q=书 名");
  ASSERT_TRUE(r.has_value()) << r.error().text();
  auto seen = site.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Host"), "xn--0zwm56d.localhost:" + port);
  // The fixture records the decoded query, so equality here means that the space and the Chinese
  // characters survived the trip through percent-encoding.
  EXPECT_EQ(seen[0].target, "/search?q=书 名");
}

TEST(Charset, DecodesByLabelAndByteOrderMark) {
  // The parameter name is matched without regard to case, and the quotes around the value are
  // removed.
  EXPECT_EQ(charset_of("text/html; Charset=\"gb2312\""), "gb2312");
  EXPECT_EQ(charset_of("text/html"), "");
  EXPECT_EQ(decode_body("\xC4\xE3\xBA\xC3", "gb2312"), "你好");
  EXPECT_EQ(decode_body("\x80\xA1\xA1", "gbk"), "€\u3000");  // GBK is read as GB18030
  // The first four bytes form one GB18030 character, U+0080. The last 81 starts a character that
  // never ends, so it becomes one replacement mark.
  EXPECT_EQ(decode_body("\x81\x30\x81\x30\x81", "GB18030"), "\u0080\uFFFD");
  EXPECT_EQ(decode_body("\xEF\xBB\xBFok", "gbk"), "ok");  // the mark decides
  // FF FE marks UTF-16LE even though no charset is given. The literal is split because "\xFEA"
  // would be read as one longer hex escape, and the explicit length of 4 keeps the zero byte.
  EXPECT_EQ(decode_body(std::string("\xFF\xFE"
                                    "A\0",
                                    4),
                        ""),
            "A");
  // A sequence cut off at the end counts as one error: the two bytes E4 BD give a single mark.
  EXPECT_EQ(decode_body("a\xE4\xBD", "utf-8"), "a\uFFFD");
  EXPECT_EQ(decode_body("\xF0\x9F\x98\x80", "no-such-charset"), "\U0001F600");
  // Here each of the five bytes gets its own mark. C0 cannot start a character, and A0 may not
  // follow ED because that would encode a surrogate, so no two bytes form a common prefix to be
  // replaced together.
  EXPECT_EQ(sanitize_utf8("\xC0\x80\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
}

TEST(Charset, LabelsOfTheEncodingStandardOnly) {
  struct Case {
    std::string charset, body, text;
  };
  const std::string le("A\0B\0", 4);
  // "unicodefffe" is the big-endian form, so the bytes 00 41 give "A". The replacement decoder
  // turns a whole non-empty body into one mark and leaves an empty body empty. x-user-defined maps
  // the upper half to U+F700 plus the byte, so 80 becomes U+F780. Labels are trimmed and matched
  // without case, as " UTF8 " shows.
  const std::vector<Case> cases = {
      {"ucs-2", le, "AB"},  // these labels all name UTF-16LE
      {"unicode", le, "AB"},
      {"csUnicode", le, "AB"},
      {"iso-10646-ucs-2", le, "AB"},
      {"unicodefffe", std::string("\0A", 2), "A"},
      {"utf-32", le, le},  // not a label: UTF-8
      {"utf-7", "+AGE-", "+AGE-"},
      {"hz-gb-2312", "~{<:~}", "\uFFFD"},  // the replacement decoder
      {"iso-2022-kr", "", ""},
      {"x-user-defined", "a\x80\xFF", "a\uF780\uF7FF"},
      {"latin2", "\xA1", "\u0104"},
      {"koi8-r", "\xC1", "\u0430"},
      {"iso-8859-1", "\x80", "\u20AC"},  // read as windows-1252
      {"big5", "\xA4\xA4", "\u4E2D"},
      {"shift_jis", "\x93\xFA", "\u65E5"},
      {"euc-kr", "\xC7\xD1", "\uD55C"},
      {" UTF8 ", "\xE4\xB8\xAD", "\u4E2D"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    EXPECT_EQ(decode_body(c.body, c.charset), c.text);
  }
}

TEST(HttpClient, CancelledWhileWaitingOrTransferring) {
  FixtureSite site;
  BookSource s = plain_source(site.base());
  auto client = HttpClient::create(s);
  ASSERT_TRUE(client.has_value());
  // The lambda holds the client by reference, so the task has to be joined before the client goes
  // out of scope.
  auto task = runtime::spawn([&](std::stop_token st) { return client->get("/slow", st); });
  ASSERT_TRUE(eventually([&] { return site.seen().size() == 1; }));  // the server is waiting
  task.cancel();
  auto r = task.join();
  // There are two layers of result. The outer one says that the task ran to its end, the inner one
  // that the request failed: a cancelled request ends its task normally and returns an error.
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->has_value());
  EXPECT_EQ(r->error().text(), "request cancelled");
}

TEST(TokenBucket, CancelledRequestsKeepTheirToken) {
  FixtureSite site;
  BookSource s = plain_source(site.base());
  // One token and no refill: whatever the first request takes is gone for good, which makes a
  // returned token visible as a count of 1.
  s.http_config.rate_limit = RateLimit{1, 0.0};
  auto client = HttpClient::create(s);
  ASSERT_TRUE(client.has_value());
  auto slow = runtime::spawn([&](std::stop_token st) { return client->get("/slow", st); });
  ASSERT_TRUE(eventually([&] { return site.seen().size() == 1; }));
  slow.cancel();
  ASSERT_FALSE(slow.join()->has_value());
  EXPECT_EQ(client->token_bucket()->available(), 0u);
  // With the bucket empty and no refill, this call could wait forever. The stop is requested
  // beforehand, so it has to return at once and send nothing.
  std::stop_source stop;
  stop.request_stop();
  auto next = client->get("/count", stop.get_token());
  ASSERT_FALSE(next.has_value());
  EXPECT_EQ(next.error().text(), "request cancelled");
  EXPECT_EQ(site.targets(), std::vector<std::string>{"/slow"});
}

TEST(TokenBucket, RequestPastTheCapacityWaitsForARefill) {
  // maxCount + 1 requests one after another: the first maxCount go out at once, the last
  // one waits for the first refill, one period after the bucket was made. Bounds are taken
  // from a time before creation, so a slow machine can only make the waits look shorter.
  struct Case {
    std::uint64_t max_count;
    double fill_duration;
  };
  for (const Case c : {Case{2, 1.0}, Case{1, 0.5}}) {
    SCOPED_TRACE(c.fill_duration);
    FixtureSite site;
    BookSource s = plain_source(site.base());
    s.http_config.rate_limit = RateLimit{c.max_count, c.fill_duration};
    const auto before = std::chrono::steady_clock::now();
    auto client = HttpClient::create(s);
    ASSERT_TRUE(client.has_value());
    EXPECT_EQ(client->token_bucket()->available(), c.max_count);
    // The loop runs max_count + 1 times. With {2, 1.0}, requests 0 and 1 must arrive within 1000
    // ms of `before`, and request 2 no earlier than that.
    for (std::uint64_t i = 0; i <= c.max_count; ++i) ASSERT_TRUE(client->get("/count").has_value());
    const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(c.fill_duration));
    auto seen = site.seen();
    ASSERT_EQ(seen.size(), c.max_count + 1);
    EXPECT_LT(seen[c.max_count - 1].at - before, period);
    EXPECT_GE(seen[c.max_count].at - before, period);
  }
}

TEST(TokenBucket, NeverHoldsMoreThanItsCapacity) {
  auto bucket = TokenBucket::create(RateLimit{3, 0.01});
  ASSERT_TRUE(bucket.has_value());
  std::this_thread::sleep_for(100ms);  // ten periods of idling
  EXPECT_EQ((*bucket)->available(), 3u);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE((*bucket)->acquire());
  EXPECT_TRUE(eventually([&] { return (*bucket)->available() == 3u; }));
  // Five more periods of 10 ms pass with the bucket full, so a refill that went over the capacity
  // would show up as more than 3.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ((*bucket)->available(), 3u);
  EXPECT_EQ((*bucket)->period(), std::chrono::milliseconds(10));
}

TEST(TokenBucket, PeriodIsTheNearestNanosecond) {
  struct Case {
    double fill_duration;
    std::int64_t nanos;
  };
  // 0.999 ns rounds up to 1 and 0.4 ns down to 0. The ties are 2'929'687.5, which goes up to the
  // even ...688, and 976'562.5, which goes down to the even ...562. The last value still fits a
  // signed 64-bit count of nanoseconds.
  for (const Case c : {Case{1.001, 1'001'000'000}, Case{0.999e-9, 1}, Case{4e-10, 0},
                       Case{0.0029296875, 2'929'688},  // a tie goes to the even count
                       Case{0.0009765625, 976'562}, Case{0.0, 0}, Case{-0.0, 0},
                       Case{9'223'372'035.5, 9'223'372'035'500'000'000}}) {
    SCOPED_TRACE(c.fill_duration);
    auto bucket = TokenBucket::create(RateLimit{1, c.fill_duration});
    ASSERT_TRUE(bucket.has_value()) << bucket.error().text();
    EXPECT_EQ((*bucket)->period(), std::chrono::nanoseconds(c.nanos));
  }
}

TEST(TokenBucket, AHugePeriodPracticallyNeverRefills) {
  // Periods whose end lies past what the clock can hold: once the full bucket is
  // emptied, no token comes back.
  for (const double fill_duration : {9'223'372'035.5, 9.2e9, 5e9}) {
    SCOPED_TRACE(fill_duration);
    auto bucket = TokenBucket::create(RateLimit{1, fill_duration});
    ASSERT_TRUE(bucket.has_value()) << bucket.error().text();
    ASSERT_TRUE((*bucket)->acquire());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ((*bucket)->available(), 0u);
  }
}

TEST(TokenBucket, ParserAndCopyShareTokensWithoutRefill) {
  FixtureSite site;
  BookSource s = plain_source(site.base());
  s.http_config.rate_limit = RateLimit{2, 0.0};  // no refill: two requests in all
  auto parser = BookSourceParser::create(s);
  ASSERT_TRUE(parser.has_value());
  // A copy, not a reference: the copy must share the client.
  BookSourceParser copy = *parser;  // NOLINT(performance-unnecessary-copy-initialization)
  ASSERT_TRUE(parser->client().get("/count").has_value());
  ASSERT_TRUE(copy.client().get("/count").has_value());
  // The parser and its copy have spent one token each. This third request can only wait, which
  // shows that they draw on the same two tokens.
  auto third = runtime::spawn([&](std::stop_token st) { return copy.client().get("/count", st); });
  EXPECT_TRUE(
      eventually([&] { return parser->client().token_bucket()->tokens().lock()->waiting() == 1; }));
  third.cancel();
  auto r = third.join();
  ASSERT_TRUE(r.has_value());
  ASSERT_FALSE(r->has_value());
  EXPECT_EQ(r->error().text(), "request cancelled");
  EXPECT_EQ(site.seen().size(), 2u);
}

TEST(TokenBucket, ParserAndCopyTogetherStayWithinCapacity) {
  FixtureSite site;
  BookSource s = plain_source(site.base());
  s.http_config.rate_limit = RateLimit{2, 1.0};
  const auto before = std::chrono::steady_clock::now();
  auto parser = BookSourceParser::create(s);
  ASSERT_TRUE(parser.has_value());
  // A copy, not a reference: the copy must share the client.
  BookSourceParser copy = *parser;  // NOLINT(performance-unnecessary-copy-initialization)
  std::vector<runtime::Task<std::string>> tasks;
  for (int i = 0; i < 4; ++i) {
    // Both parsers are declared outside the loop and the tasks are joined below, so what p refers
    // to outlives each task. Capturing p by reference binds to the parser itself, not to a name
    // that ends with the iteration.
    const BookSourceParser& p = i % 2 ? copy : *parser;
    tasks.push_back(runtime::spawn([&p]() -> Result<std::string> {
      auto r = p.client().get("/count");
      if (!r) return fail(to_app_error(r.error()));
      return *r;
    }));
  }
  for (auto& t : tasks) ASSERT_TRUE(t.join().has_value());
  auto seen = site.seen();
  ASSERT_EQ(seen.size(), 4u);
  // Two at once, then one per refill: never more than two within the first second.
  EXPECT_LT(seen[1].at - before, 1000ms);
  EXPECT_GE(seen[2].at - before, 1000ms);
  EXPECT_GE(seen[3].at - before, 2000ms);
}

TEST(TokenBucket, RefillsContinueAfterEitherParserIsDropped) {
  FixtureSite site;
  BookSource s = plain_source(site.base());
  s.http_config.rate_limit = RateLimit{1, 0.1};
  // A weak pointer watches the token store without keeping it alive; a shared one would make the
  // last check fail.
  std::weak_ptr<runtime::Semaphore> tokens;
  {
    std::optional<BookSourceParser> first(*BookSourceParser::create(s));
    tokens = first->client().token_bucket()->tokens();
    BookSourceParser second = *first;
    ASSERT_TRUE(first->client().get("/count").has_value());
    first.reset();  // the page that made the copy is left
    // The bucket holds one token and it has just been used, so these calls finish only if refills
    // still arrive after `first` is gone.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(second.client().get("/count").has_value());
    EXPECT_FALSE(tokens.expired());
    // The other way round.
    std::optional<BookSourceParser> third(second);
    {
      // Moving `second` into a local that ends right away destroys its share, which leaves `third`
      // as the only parser still holding the client.
      BookSourceParser dropped = std::move(second);
    }
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(third->client().get("/count").has_value());
  }
  // One request through `first`, three through `second` and two through `third`.
  EXPECT_EQ(site.seen().size(), 6u);
  // The refill task ends with the last parser and lets go of the token store.
  EXPECT_TRUE(eventually([&] { return tokens.expired(); }));
}

TEST(HttpClient, CookiesAreSharedWithCopiesOnly) {
  FixtureSite site;
  BookSource s = plain_source(site.base());
  auto parser = BookSourceParser::create(s);
  ASSERT_TRUE(parser.has_value());
  ASSERT_TRUE(parser->client().get("/prepare").has_value());
  // A copy, not a reference: the copy must share the client.
  BookSourceParser copy = *parser;  // NOLINT(performance-unnecessary-copy-initialization)
  ASSERT_TRUE(copy.client().get("/count").has_value());
  // Made from the same source but not copied from the parser, so it starts without cookies. The
  // session therefore belongs to the client and its copies, not to the source's address.
  auto fresh = BookSourceParser::create(s);
  ASSERT_TRUE(fresh.has_value());
  ASSERT_TRUE(fresh->client().get("/count").has_value());
  auto seen = site.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].has_header("Cookie"));
  EXPECT_EQ(seen[1].header("Cookie"), "session=ok");
  EXPECT_FALSE(seen[2].has_header("Cookie"));
}

}  // namespace
}  // namespace quire::book_source

namespace quire::book_source {
namespace {

TEST(HttpClient, FetchTellsWhereTheRequestEnded) {
  testing::FixtureSite site;
  auto client = HttpClient::create(plain_source(site.base()));
  ASSERT_TRUE(client.has_value());
  // The same handle serves all three: each reports its own address.
  for (std::string path : {"/count", "/old", "/count"}) {
    HttpClient::Request r;
    r.url = path;
    auto got = client->fetch(r);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->url, site.base() + (path == "/old" ? "/chapter/7" : path));
  }
}

}  // namespace
}  // namespace quire::book_source
