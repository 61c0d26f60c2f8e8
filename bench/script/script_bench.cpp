// Script engine figures, printed as FIGURE lines:
//   js_rule_overhead_us  a `result` script step on a 30 KB result (median of many)
//   js_ajax_overhead_ms  (a ratio) a script calling java.ajax on a loopback URL over the
//                        plain request, both through the same libcurl handle
//   js_concurrent_8_ms   8 sources' scripts, each with a 100 ms java.ajax, all done
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "book_source/script/engine.h"

namespace script = quire::book_source::script;
using Clock = std::chrono::steady_clock;

namespace {

// Must return the full byte count: libcurl treats any other value as a write error and fails the
// transfer. The body arrives in pieces, so each call appends to the string given as
// `CURLOPT_WRITEDATA`.
size_t collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

// A host whose requests go through one kept libcurl handle, as a source's own HTTP
// client keeps its connections.
class BenchHost : public script::ScriptHost {
 public:
  explicit BenchHost(std::string) : curl_(curl_easy_init()) {}
  // Answers every request with `canned` instead of the network.
  std::optional<std::string> canned;
  ~BenchHost() override { curl_easy_cleanup(curl_); }

  // Both sides of the ajax comparison end here: the plain request calls it directly, and
  // `java.ajax` reaches it through the engine. A transport error becomes a failed Result, while an
  // HTTP error status still counts as a response and is passed on in `status`.
  quire::Result<script::HttpResponse> fetch(const script::HttpRequest& r) override {
    // A libcurl easy handle must not be used by two threads at once, so the lock is held for the
    // whole transfer. Requests through one host therefore run one after another.
    std::lock_guard lk(mu_);
    std::string url = r.url_text.empty() ? r.url : r.url_text;
    script::HttpResponse out;
    // Returns before the handle is touched, so a canned answer costs the lock, the URL copy and a
    // copy of the body, but no network.
    if (canned) {
      out.status = 200;
      out.body = *canned;
      return out;
    }
    // The options stay on the handle between calls, but the URL and the body pointer must be set
    // each time: `out` is local to this call, and the old pointer would dangle.
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &out.body);
    curl_easy_setopt(curl_, CURLOPT_TCP_NODELAY, 1L);
    // Keeps libcurl from using signals, which is needed when transfers run on several threads, as
    // in the concurrent step.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    if (curl_easy_perform(curl_) != CURLE_OK)
      return quire::fail(quire::AppError::message("request failed"));
    // libcurl writes the response code through a `long*`, so it needs a real `long` before it is
    // narrowed to the `int` status.
    long code = 0;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &code);
    out.status = static_cast<int>(code);
    return out;
  }
  // From here on the host only gives empty answers and stores nothing: a value put into a
  // variable, cookie or cache is not there when read back.
  quire::Result<std::string> get_string(std::string_view, const script::Value*, bool) override {
    return std::string();
  }
  quire::Result<std::vector<std::string>> get_string_list(std::string_view,
                                                          const script::Value*) override {
    return std::vector<std::string>{};
  }
  quire::Result<std::vector<script::Value>> get_elements(std::string_view,
                                                         const script::Value*) override {
    return std::vector<script::Value>{};
  }
  void set_content(const script::Value&, const std::optional<std::string>&) override {}
  quire::Result<script::ElementRef> parse_html(std::string_view) override {
    return script::ElementRef{};
  }
  quire::Result<std::vector<script::ElementRef>> select(script::ElementRef,
                                                        std::string_view) override {
    return std::vector<script::ElementRef>{};
  }
  std::string element_text(script::ElementRef) override { return ""; }
  std::string element_html(script::ElementRef) override { return ""; }
  std::string element_outer_html(script::ElementRef) override { return ""; }
  std::string element_attr(script::ElementRef, std::string_view) override { return ""; }
  std::string get_var(std::string_view) override { return ""; }
  void put_var(std::string_view, std::string_view) override {}
  std::string source_variable() override { return ""; }
  void set_source_variable(std::string_view) override {}
  std::string book_variable() override { return ""; }
  void set_book_variable(std::string_view) override {}
  std::string cookie(std::string_view) override { return ""; }
  void set_cookie(std::string_view, std::string_view) override {}
  void remove_cookies(std::string_view) override {}
  std::optional<std::string> cache_get(std::string_view) override { return std::nullopt; }
  quire::Result<void> cache_put(std::string_view, std::string_view, std::int64_t) override {
    return {};
  }
  void cache_delete(std::string_view) override {}
  void log(std::string_view) override {}
  void toast(std::string_view, bool) override {}

 private:
  std::mutex mu_;
  CURL* curl_;
};

// Takes a copy, so the caller's samples keep their order. The input must not be empty. An odd
// count gives the true middle (7 values, index 3); an even count gives the upper of the two middle
// values (400 values, index 200).
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A floating-point duration keeps fractions of a microsecond that an integer cast would drop.
double us_since(Clock::time_point t) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t).count();
}

// Adds whole paragraphs until the size reaches 30,720 bytes, so the result runs slightly over. In
// UTF-8 a paragraph is 85 bytes: 361 of them give 30,685, still short, and the 362nd brings it to
// 30,770.
std::string page_30k() {
  std::string s;
  const std::string para = "<p>第一章 天色已晚，山路上只剩下他一个人。The road was empty.</p>\n";
  while (s.size() < 30 * 1024) s += para;
  return s;
}

}  // namespace

int main() {
  // Done while the process has one thread, because libcurl's global set-up is not thread-safe in
  // every build.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  httplib::Server server;
  const std::string body = page_30k();
  // The handler holds `body` by reference and runs on the server's threads, so `body` must stay
  // alive and unchanged until the server has stopped.
  server.Get("/page", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "text/html; charset=utf-8");
  });
  server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    res.set_content("ok", "text/plain");
  });
  // The pool must be larger than the 8 simultaneous `/slow` requests; with fewer workers some
  // would queue and add another 100 ms to the concurrent figure. It is set before listening
  // starts, when the server creates its queue.
  server.new_task_queue = [] { return new httplib::ThreadPool(16); };
  server.set_tcp_nodelay(true);
  // Binding comes before the thread starts, so the port the system picked is already known when
  // `base` is built.
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread t([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  // A `result` step on a 30 KB result.
  {
    BenchHost host(base);
    script::Bindings b;
    b.result = script::Value::of(body);
    std::vector<double> times;
    for (int i = 0; i < 400; ++i) {
      auto start = Clock::now();
      auto v = script::evaluate("result", b, host);
      // The clock stops before the result is checked, so the check is not part of the sample.
      times.push_back(us_since(start));
      if (!v || v->string.size() != body.size()) {
        std::fprintf(stderr, "script bench: the result step failed\n");
        return 1;
      }
    }
    std::printf("FIGURE js_rule_overhead_us %.1f us goal <= 200\n", median(times));
  }

  // java.ajax against the plain request, alternating.
  {
    BenchHost host(base);
    script::Bindings b;
    b.base_url = base;
    script::HttpRequest plain;
    plain.url_text = base + "/page";
    std::vector<double> ratios, js_times, plain_times;
    // Each round gives its own ratio, and the figure is the median of the seven. A slow spell on
    // the machine then hits both halves of a round instead of skewing one side. Medians of 120 us
    // and 100 us make a ratio of 1.2.
    for (int round = 0; round < 7; ++round) {
      std::vector<double> js, pl;
      for (int i = 0; i < 60; ++i) {
        // Which of the two goes first alternates, so that neither always follows the other.
        bool ok = true;
        // Both lambdas stop the clock before comparing sizes, and both fold their result into
        // `ok`, so one check after the pair covers either failure.
        auto plain_request = [&] {
          auto s1 = Clock::now();
          auto r = host.fetch(plain);
          pl.push_back(us_since(s1));
          ok = ok && r && r->body.size() == body.size();
        };
        auto script_request = [&] {
          auto s2 = Clock::now();
          auto v = script::evaluate("java.ajax(baseUrl + '/page')", b, host);
          js.push_back(us_since(s2));
          ok = ok && v && v->string.size() == body.size();
        };
        if (i % 2) {
          plain_request();
          script_request();
        } else {
          script_request();
          plain_request();
        }
        if (!ok) {
          std::fprintf(stderr, "script bench: the ajax step failed\n");
          return 1;
        }
      }
      ratios.push_back(median(js) / median(pl));
      js_times.push_back(median(js));
      plain_times.push_back(median(pl));
    }
    std::printf("FIGURE js_ajax_overhead_ms %.3f x goal <= 1.2\n", median(ratios));
    // What the engine adds to a request: the same script with the answer at hand.
    host.canned = body;
    std::vector<double> engine;
    for (int i = 0; i < 400; ++i) {
      auto s = Clock::now();
      auto v = script::evaluate("java.ajax(baseUrl + '/page')", b, host);
      engine.push_back(us_since(s));
    }
    // With no transfer in the way, this is the script's own cost plus one copy of the body.
    std::printf("FIGURE js_ajax_engine_us %.1f us goal >= 0\n", median(engine));
    std::printf("FIGURE js_ajax_ms %.3f ms goal >= 0\n", median(js_times) / 1000);
    std::printf("FIGURE js_ajax_plain_request_ms %.3f ms goal >= 0\n", median(plain_times) / 1000);
  }

  // 8 sources at once, each script waiting 100 ms on java.ajax.
  {
    std::vector<double> walls;
    for (int round = 0; round < 5; ++round) {
      auto start = Clock::now();
      std::vector<std::thread> threads;
      std::atomic<int> ok{0};
      for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
          // Each thread needs its own host. A shared one would make the requests wait for each
          // other on its mutex, and 8 × 100 ms would take about 800 ms instead of about 100.
          BenchHost host(base);
          script::Bindings b;
          b.base_url = base;
          auto v = script::evaluate("var r = java.ajax(baseUrl + '/slow'); r + '!'", b, host);
          // The appended `!` shows that the script received the body `ok` and went on running
          // after the request.
          if (v && v->string == "ok!") ++ok;
        });
      }
      for (auto& th : threads) th.join();
      // Wall time from before the first thread is created until the last one has joined, so thread
      // start-up is included; microseconds become milliseconds.
      walls.push_back(us_since(start) / 1000);
      if (ok != 8) {
        std::fprintf(stderr, "script bench: a concurrent script failed\n");
        return 1;
      }
    }
    std::printf("FIGURE js_concurrent_8_ms %.1f ms goal <= 200\n", median(walls));
  }

  // Stopping makes `listen_after_bind` return, which lets the join finish. `server` and `body` are
  // still alive at that point, as the thread needs.
  server.stop();
  t.join();
  return 0;
}
