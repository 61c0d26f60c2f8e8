/*
 * Serves the pages from an httplib server inside the test process, so the tests need no outside
 * network. The constructor registers the routes, takes a free port and serves from a background
 * thread; it returns only once the server is running, and the destructor stops it and joins the
 * thread. Handlers build their answers from the request itself, such as the search key or the
 * chapter number, so a test can tell from the parsed text what arrived. Each request path is also
 * logged under a mutex, as handlers run on the server's threads while the test reads the log
 * through paths().
 */
#pragma once
// A novel site on 127.0.0.1 in the shapes public book sources are written for: HTML search and
// category pages, detail pages that hold the first page of the table of contents, a second
// TOC page, chapters over two pages, a JSON API, a POST search, a GBK search and one that
// needs a header. Every book has chapters 1 to 4: the first TOC page lists 3 (newest), 1, 2,
// the second 3 and 4; each chapter's second page links the next chapter as its next page.
#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "book_source/charset.h"
#include "book_source/url.h"

namespace quire::book_source::testing {

class DialectSite {
 public:
  // The order matters: the routes are in place before a request can arrive, and binding before the
  // thread starts means port_ is already set when base() is called.
  DialectSite() {
    routes();
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind return. Joining first would wait forever, and destroying a
  // thread that was not joined ends the program.
  ~DialectSite() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy made under the lock, so the caller can sort or compare it while the server goes
  // on logging.
  std::vector<std::string> paths() const {
    std::lock_guard lk(mu_);
    return paths_;
  }

 private:
  static std::string page(const std::string& body) {
    return "<html><head><meta charset=\"utf-8\"><title>站</title></head><body>" + body +
           "</body></html>";
  }
  static void html(httplib::Response& res, const std::string& body) {
    res.set_content(page(body), "text/html; charset=utf-8");
  }

  // The result list of a search for `key` (or of a category).
  static std::string results(const std::string& key) {
    // The key appears only in the first title, so searching for 仙 gives 仙之书 and 乙书. Only the first
    // book has a cover, and its address is in data-original, not in src.
    return "<div id=\"result\" class=\"box main\"><ul class=\"books\">"
           "<li class=\"item\"><a href=\"/b/1/\" title=\"b1\">" +
           key +
           "之书</a> <span class=\"au\">甲</span> <i>2k</i><img class=\"cover\" "
           "data-original=\"/img/1.jpg\"></li>"
           "<li class=\"item hot\"><a href=\"/b/2/\">乙书</a> <span class=\"au\">乙</span> "
           "<i>5k</i></li></ul></div>"
           "<p class=\"note\">共 <b>2</b> 本</p>"
           "<div class=\"pager\"><a href=\"?page=1\">1</a> <a href=\"?page=2\">下一页</a></div>";
  }

  // The links are relative: on /b/1/, "c3.html" means /b/1/c3.html. This works only because the
  // book's address ends in a slash.
  static std::string detail(const std::string& id) {
    return "<div id=\"info\" class=\"info main\"><h1>书" + id +
           "</h1><p class=\"author\">作者：作者" + id + "</p><p class=\"intro\">简介" + id +
           "</p><p class=\"kind\">玄幻</p></div>"
           "<div id=\"toc\"><dl><dt>最新</dt><dd><a href=\"c3.html\">第3章</a></dd><dt>正文</dt>"
           "<dd><a href=\"c1.html\">第1章</a></dd><dd><a href=\"c2.html\">第2章</a></dd></dl></div>"
           "<div class=\"page\"><a href=\"index_2.html\">下一页</a></div>";
  }

  void routes() {
    // Runs before a route is chosen, so requests that no route matches are logged too. Returning
    // Unhandled passes the request on to the routes. req.path leaves out the query, so two
    // requests that differ only in the query log the same path.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lk(mu_);
      paths_.push_back(req.path);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    server_.Get("/s", [](const httplib::Request& req, httplib::Response& res) {
      html(res, results(req.get_param_value("q")));
    });
    // Answers only with the header the source's options send.
    server_.Get("/h/s", [](const httplib::Request& req, httplib::Response& res) {
      // The refusal is still an ordinary page with no results in it, so a missing header shows up
      // as an empty search and not as an HTTP error.
      if (req.get_header_value("X-Token") != "t") return html(res, "<p>forbidden</p>");
      html(res, results(req.get_param_value("q")));
    });
    // httplib reads a form body into the request's parameters, so the key is taken here just as
    // from a query.
    server_.Post("/post/s", [](const httplib::Request& req, httplib::Response& res) {
      html(res, results(req.get_param_value("searchkey")));
    });
    // The key arrives in GBK; the page is GBK, named by its <meta> only.
    server_.Get("/gbk/s", [](const httplib::Request& req, httplib::Response& res) {
      // The parameter has been percent-decoded to raw GBK bytes, which have to become UTF-8 before
      // they can be joined with the UTF-8 text of the page.
      std::string key = decode_body(req.get_param_value("q"), "gbk");
      std::string body =
          "<html><head><meta charset=\"gbk\"></head><body>" + results(key) + "</body></html>";
      // Bypasses html(), which would declare UTF-8. The content type names no charset, so a reader
      // has to look at the <meta> tag.
      res.set_content(to_charset(body, "gbk"), "text/html");
    });
    server_.Get(R"(/cat/(\w+)(_(\d+))?\.html)",
                [](const httplib::Request& req, httplib::Response& res) {
                  std::string n = req.matches[3].matched ? req.matches[3].str() : "1";
                  html(res, results(req.matches[1].str() + n));
                });
    server_.Get(R"(/b/(\d+)/)", [](const httplib::Request& req, httplib::Response& res) {
      html(res, detail(req.matches[1].str()));
    });
    // Here the only link in the "page" block leads back to the first page. A rule that follows any
    // link in that block would return to where it started.
    server_.Get(R"(/b/(\d+)/index_2\.html)", [](const httplib::Request&, httplib::Response& res) {
      html(res,
           "<div class=\"page\"><a href=\"./\">上一页</a></div>"
           "<div id=\"toc\"><dl><dd><a href=\"c3.html\">第3章</a></dd>"
           "<dd><a href=\"c4.html\">第4章</a></dd></dl></div>");
    });
    // \d+ cannot match the underscore in "c1_2.html", so this route and the one for second pages
    // do not overlap. The script and the advert sit inside #content, so a rule has to remove them
    // to get the plain text.
    server_.Get(
        R"(/b/(\d+)/c(\d+)\.html)", [](const httplib::Request& req, httplib::Response& res) {
          std::string n = req.matches[2].str();
          html(res, "<div id=\"content\">第" + n + "章 第一页<br>正文一<script>ad()</script>" +
                        "<div class=\"ad\">广告</div></div><a id=\"next\" href=\"c" + n +
                        "_2.html\">下一页</a>");
        });
    server_.Get(R"(/b/(\d+)/c(\d+)_2\.html)",
                [](const httplib::Request& req, httplib::Response& res) {
                  // Converted to a number to name the following chapter: c1_2.html links to
                  // c2.html. There is no last chapter, so these links go on without end.
                  int n = std::stoi(req.matches[2].str());
                  html(res, "<div id=\"content\">第" + std::to_string(n) +
                                "章 第二页</div><a id=\"next\" href=\"c" + std::to_string(n + 1) +
                                ".html\">下一页</a>");
                });
    // Handlers capture this by value, because they are called long after routes() has returned.
    auto json = [](httplib::Response& res, const std::string& body) {
      res.set_content(body, "application/json");
    };
    // The keyword becomes part of the first title only. The second book has an empty tag list, so
    // rules that join the tags meet both cases.
    server_.Get("/api/s", [json](const httplib::Request& req, httplib::Response& res) {
      json(res, R"({"code":0,"data":{"list":[{"id":7,"title":")" + req.get_param_value("kw") +
                    R"(书","author":{"name":"Ann"},"tags":["玄幻","连载"]},)"
                    R"({"id":8,"title":"Beta","author":{"name":"Bob"},"tags":[]}]}})");
    });
    // The id is inserted once as a number and once as text: /api/book/7 gives id 7 and the title
    // 书7.
    server_.Get(R"(/api/book/(\d+))", [json](const httplib::Request& req, httplib::Response& res) {
      json(res, R"({"data":{"book":{"id":)" + req.matches[1].str() + R"(,"title":"书)" +
                    req.matches[1].str() + R"(","author":"Ann","intro":"简介"}}})");
    });
    server_.Get(R"(/api/toc/(\d+))", [json](const httplib::Request&, httplib::Response& res) {
      json(
          res,
          R"({"data":[{"cid":1,"name":"第1章"},{"cid":2,"name":"第2章"},{"cid":3,"name":"第3章"}]})");
    });
    // The book number is matched but not used; the chapter number picks the text. In the raw
    // string, \n stays a backslash and an n, which a JSON parser then turns into a line break.
    server_.Get(
        R"(/api/chapter/(\d+)/(\d+))", [json](const httplib::Request& req, httplib::Response& res) {
          json(res, R"({"data":{"content":"第)" + req.matches[2].str() + R"(章正文\n第二行"}})");
        });
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Guards paths_. It is mutable so that the const paths() can lock it.
  mutable std::mutex mu_;
  std::vector<std::string> paths_;
};

}  // namespace quire::book_source::testing
