/*
 * Runs an HTTP server on a background thread, bound to a loopback port that the system picks, and
 * answers from fixture files or short inline bodies. A hook that runs ahead of routing notes each
 * request, so a path without a route is recorded too. Server threads write the record while tests
 * read it, so both sides take one mutex and readers get copies. The constructor returns once the
 * server is running, and the destructor stops it and joins the thread, so a test only has to
 * construct a site, send requests to base() and compare.
 */
#pragma once
// A small novel site served on 127.0.0.1 for the engine's tests. It records every request it
// receives (path with query, headers, arrival time) so tests can check what the engine sent.
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quire::book_source::testing {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
inline std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(QUIRE_SOURCE_DIR) + "/tests/fixtures/book_source/" + name,
                   std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct SeenRequest {
  std::string target;  // path and query
  std::multimap<std::string, std::string> headers;
  std::chrono::steady_clock::time_point at;

  // HTTP header names ignore case but the map's order does not, hence the scan. An absent header
  // gives "", just like an empty one; has_header tells the two apart.
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    }
    return "";
  }
  bool has_header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
    }
    return false;
  }
};

class FixtureSite {
 public:
  FixtureSite() {
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      // The target is rebuilt from what httplib has already percent-decoded, so it is not the raw
      // request line. Parameters come in the map's key order, and a bare "?x" is recorded as
      // "?x=".
      std::string target = req.path;
      if (!req.params.empty()) {
        target += "?";
        bool first = true;
        for (const auto& [k, v] : req.params) {
          if (!first) target += "&";
          target += k + "=" + v;
          first = false;
        }
      }
      // The time is taken with the lock held, so the entries of seen_ are in order of their times
      // even when several server threads record at once.
      std::lock_guard lk(mu_);
      seen_.push_back(
          {target, {req.headers.begin(), req.headers.end()}, std::chrono::steady_clock::now()});
      return httplib::Server::HandlerResponse::Unhandled;
    });
    routes();
    // Binding here, before the thread starts, fixes port_ early, so base() and the handlers can
    // read it without a lock.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind() blocks until stop(), so it needs its own thread. The wait below matters
    // for short tests: httplib's stop() acts only on a running server, and a destructor that came
    // too early would then hang in join().
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FixtureSite() {
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<SeenRequest> seen() const {
    std::lock_guard lk(mu_);
    return seen_;
  }
  // Takes its copy through seen() and must not lock mu_ itself, because the mutex is not
  // recursive.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : seen()) out.push_back(r.target);
    return out;
  }
  void clear() {
    std::lock_guard lk(mu_);
    seen_.clear();
  }
  // The body of the last POST to /post-search.
  std::string last_body() const {
    std::lock_guard lk(mu_);
    return last_body_;
  }
  httplib::Server& server() { return server_; }

 private:
  static void html(httplib::Response& res, const std::string& body) {
    res.set_content(body, "text/html; charset=utf-8");
  }

  void routes() {
    // Categories for explore by rules: the third entry has no title.
    server_.Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(read_fixture("site/categories.json"), "application/json");
    });
    server_.Get(
        R"(/category/(\w+)/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
          std::string page = read_fixture("site/category.html");
          // For /category/abc/2 the word CATEGORY (8 characters) becomes "abc 2". The fixture has
          // to contain that word, since replace() throws when find() returns npos.
          page.replace(page.find("CATEGORY"), 8, req.matches[1].str() + " " + req.matches[2].str());
          html(res, page);
        });
    // The session search needs the cookie that /prepare sets.
    server_.Get("/prepare", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "session=ok; Path=/");
      html(res, "<p>ready</p>");
    });
    server_.Get("/search", [](const httplib::Request&, httplib::Response& res) {
      html(res, read_fixture("site/search.html"));
    });
    server_.Get("/session-search", [](const httplib::Request& req, httplib::Response& res) {
      // A request without the cookie still gets status 200; only the body tells the difference.
      if (req.get_header_value("Cookie").find("session=ok") == std::string::npos) {
        html(res, "<p>no session</p>");
        return;
      }
      html(res, read_fixture("site/search.html"));
    });
    server_.Get("/book/1", [](const httplib::Request&, httplib::Response& res) {
      html(res, read_fixture("site/book1.html"));
    });
    server_.Get("/book/2", [](const httplib::Request&, httplib::Response& res) {
      html(res, read_fixture("site/book2.html"));
    });
    server_.Get("/book/3", [this](const httplib::Request&, httplib::Response& res) {
      std::string page = read_fixture("site/book2.html");
      // Book 3 is book 2's page with an absolute link to the table of contents. The port is known
      // only at run time, so the link is put in for each request.
      page.replace(page.find("/book/2/toc"), 11, base() + "/book/3/toc");
      html(res, page);
    });
    server_.Get(R"(/book/(\d+)/toc)", [](const httplib::Request&, httplib::Response& res) {
      html(res, read_fixture("site/toc.html"));
    });
    server_.Get(R"(/chapter/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      html(res, "<div id=\"content\"><p>第" + req.matches[1].str() + "章</p><p>  正文  </p></div>");
    });
    // A chapter over three pages: /paged/1, /paged/1_2, /paged/1_3.
    server_.Get(R"(/paged/1(_(\d))?)", [](const httplib::Request& req, httplib::Response& res) {
      // Group 2 is the digit without its underscore: /paged/1_2 gives "2", while /paged/1 leaves
      // the group unmatched and counts as page 1.
      std::string n = req.matches[2].matched ? req.matches[2].str() : "1";
      html(res, "<span class=\"total\">3</span><div id=\"content\">页" + n + "</div>");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      html(res, "<div id=\"content\"><p>没有这一章</p></div>");
    });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      html(res, "<p>slow</p>");
    });
    server_.Get("/old", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/chapter/7");
    });
    server_.Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("file:///etc/hostname");
    });
    server_.Get("/gbk", [](const httplib::Request&, httplib::Response& res) {
      // "中文" in GBK, then a byte that starts no character.
      res.set_content(std::string("\xD6\xD0\xCE\xC4\xFF", 5), "text/html; charset=GBK");
    });
    server_.Get("/latin", [](const httplib::Request&, httplib::Response& res) {
      // The lone byte E9 is not valid UTF-8 and the content type names no charset, so the client
      // has to fall back on its default.
      res.set_content(std::string("caf\xE9", 4), "text/plain");
    });
    server_.Post("/post-search", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lk(mu_);
        last_body_ = req.body;
      }
      html(res, read_fixture("site/search.html"));
    });
    server_.Get("/count",
                [](const httplib::Request&, httplib::Response& res) { html(res, "<p>ok</p>"); });
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
  std::string last_body_;
};

}  // namespace quire::book_source::testing
