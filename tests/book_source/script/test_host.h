/*
 * Answers a script's calls from within the test process. TestHost::fetch sends requests only to
 * addresses that begin with the base it was given, such as the one LoopbackServer::base returns.
 * Rules run on the content passed with the call or, without one, on what set_content stored last.
 * Nodes found for a script are recorded in nodes_ and handed out as numbered ElementRefs, which
 * the element methods turn back into nodes. The documents they point into stay in docs_ as long as
 * the host lives, so a ref remains usable between calls.
 */
#pragma once
// The tests' side of the script bridge: a loopback HTTP server, a host that fetches from
// it with cpp-httplib, a small rule evaluator over real HTML and JSON ("@css:sel@x" and
// "$.path" rules), and in-memory stores (the source store is the real one, in a
// temporary folder).
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "book_source/analyzer/css.h"
#include "book_source/analyzer/html.h"
#include "book_source/analyzer/jsonpath.h"
#include "book_source/script/engine.h"
#include "book_source/script/host.h"
#include "book_source/script/source_store.h"

namespace quire::book_source::script::testing {

// Binds in the constructor and serves on its own thread until destruction. Handlers are registered
// through server().
class LoopbackServer {
 public:
  LoopbackServer() {
    // Binding comes before the thread starts, so port_ is already set when base() is first called.
    // The system picks a free port, so servers running side by side do not collide.
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until the server stops, hence the thread. The constructor then
    // waits until the server runs, so that a request made right after it finds a listener.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    // Stopping makes listen_after_bind return. Without it the join would wait for good, and
    // without the join destroying a running thread would end the process.
    server_.stop();
    thread_.join();
  }
  httplib::Server& server() { return server_; }
  // There is no trailing slash, so a path beginning with "/" can be appended directly.
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string and not a
    // literal.
    std::string tmpl = (std::filesystem::temp_directory_path() / "quire-script-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The overload with an error code does not throw when a file cannot be deleted, which matters
    // in a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The store is optional. Without one, source variables and cache entries read as absent, setting a
// variable or deleting an entry does nothing, and cache_put returns an error. Hosts may share one
// store, each working under its own source_url_.
class TestHost : public ScriptHost {
 public:
  TestHost(std::string base, std::shared_ptr<SourceStore> store = nullptr,
           std::string source_url = "https://source.example")
      : base_(std::move(base)), store_(std::move(store)), source_url_(std::move(source_url)) {}

  // Takes a request in either of two forms: url with a separate body, or url_text, where JSON
  // options may follow the address. With url_text `/a,{"method":"POST","body":"x=1"}` this posts
  // `x=1` to `/a` on the loopback server.
  Result<HttpResponse> fetch(const HttpRequest& r) override {
    // Counted before any check, so refused and failed requests are included.
    ++fetches;
    std::string url = r.url, method = r.method.empty() ? "GET" : r.method, body;
    Headers headers = r.headers;
    if (!r.url_text.empty()) {
      url = r.url_text;
      // Only a comma directly followed by "{" starts the options; the commas in `/s?a=1,2` stay
      // part of the address.
      auto comma = url.find(",{");
      if (comma != std::string::npos) {
        // With exceptions turned off, bad JSON gives a discarded value, which is not an object.
        // The options are then ignored, but the address is still cut at the comma.
        auto opts = nlohmann::json::parse(url.substr(comma + 1), nullptr, false);
        url = url.substr(0, comma);
        if (opts.is_object()) {
          if (opts.contains("method")) method = opts["method"].get<std::string>();
          if (opts.contains("body")) body = opts["body"].get<std::string>();
          if (opts.contains("headers"))
            for (auto& [k, v] : opts["headers"].items())
              headers.emplace_back(k, v.get<std::string>());
        }
      }
    } else {
      body = r.body;
    }
    // Relative addresses are completed first, because the prefix check below would otherwise
    // refuse them.
    if (url.starts_with("/")) url = base_ + url;
    if (!url.starts_with(base_)) return fail(AppError::message("unknown host: " + url));
    std::string path = url.substr(base_.size());
    httplib::Client c(base_);
    c.set_follow_location(r.follow_redirects);
    c.set_read_timeout(5, 0);
    httplib::Headers hh(headers.begin(), headers.end());
    // Any method other than exactly "POST" goes out as GET, without the body.
    auto res = method == "POST" ? c.Post(path, hh, body, "application/x-www-form-urlencoded")
                                : c.Get(path, hh);
    // This is the case where no response arrived. A status such as 404 is still a response and is
    // returned like any other.
    if (!res) return fail(AppError::message("request failed: " + url));
    HttpResponse out;
    out.status = res->status;
    out.url = url;
    out.body = res->body;
    // httplib keeps repeated headers as separate entries, and so does this copy.
    for (auto& [k, v] : res->headers) out.headers.emplace_back(k, v);
    return out;
  }

  // Rules: "@css:selector@extractor" (text, html, ownText or an attribute) over HTML and
  // "$.path" over JSON; "@@" is taken as "@css:".
  Result<std::string> get_string(std::string_view rule, const Value* content,
                                 bool is_url) override {
    // mu_ is not taken here, because get_string_list locks it and a std::mutex must not be locked
    // twice by one thread.
    auto list = get_string_list(rule, content);
    if (!list) return fail(list.error());
    std::string out;
    // Newlines go between items only: "a" and "b" give "a\nb", and an empty list gives an empty
    // string.
    for (std::size_t i = 0; i < list->size(); ++i) out += (i ? "\n" : "") + (*list)[i];
    if (is_url && out.starts_with("/")) out = base_ + out;
    return out;
  }

  // A rule beginning with "$" runs as JSONPath; everything else is read as CSS. `@css:a.item@href`
  // selects `a.item` and takes each match's `href`.
  Result<std::vector<std::string>> get_string_list(std::string_view rule,
                                                   const Value* content) override {
    std::lock_guard lk(mu_);
    const Value& c = content ? *content : content_;
    std::vector<std::string> out;
    if (rule.starts_with("$")) {
      auto found = json_find(rule, c);
      if (!found) return fail(found.error());
      for (const auto& v : *found) out.push_back(v.text());
      return out;
    }
    // A rule without a colon is used whole: find returns npos, and adding 1 wraps it to 0.
    std::string r(rule.starts_with("@@") ? rule.substr(2) : rule.substr(rule.find(':') + 1));
    // The last "@" separates selector and extractor. Without one, the whole text is the selector
    // and the extractor is "text".
    auto at = r.rfind('@');
    std::string sel = r.substr(0, at), ex = at == std::string::npos ? "text" : r.substr(at + 1);
    auto nodes = css_find(sel, c);
    if (!nodes) return fail(nodes.error());
    for (const GumboNode* n : *nodes) {
      if (ex == "text") {
        out.push_back(html::text_content(n));
      } else if (ex == "ownText") {
        out.push_back(html::own_text(n));
      } else if (ex == "html") {
        out.push_back(html::inner_html(n));
      } else {
        const char* a = html::attribute(n, ex);
        // Nodes lacking the attribute are skipped, so the list can be shorter than the number of
        // matches.
        if (a) out.push_back(a);
      }
    }
    return out;
  }

  Result<std::vector<Value>> get_elements(std::string_view rule, const Value* content) override {
    std::lock_guard lk(mu_);
    const Value& c = content ? *content : content_;
    if (rule.starts_with("$")) return json_find(rule, c);
    // No extractor is split off here; all the text after the prefix is the selector.
    std::string r(rule.starts_with("@@") ? rule.substr(2) : rule.substr(rule.find(':') + 1));
    auto nodes = css_find(r, c);
    if (!nodes) return fail(nodes.error());
    std::vector<Value> out;
    for (const GumboNode* n : *nodes) out.push_back(Value::of(keep(n)));
    return out;
  }

  void set_content(const Value& content, const std::optional<std::string>& base_url) override {
    std::lock_guard lk(mu_);
    content_ = content;
    // Without a new base address the earlier one stays. It is only recorded: get_string completes
    // links with base_.
    if (base_url) content_base = *base_url;
  }

  Result<ElementRef> parse_html(std::string_view text) override {
    std::lock_guard lk(mu_);
    // The document must be stored before its root is handed out, since the node lives inside it.
    docs_.push_back(std::make_unique<html::Document>(html::Document::parse(text)));
    return keep(docs_.back()->root());
  }
  Result<std::vector<ElementRef>> select(ElementRef e, std::string_view css) override {
    std::lock_guard lk(mu_);
    auto sel = css::Selector::parse(css);
    if (!sel) return fail(AppError::message(sel.error()));
    std::vector<ElementRef> out;
    for (const GumboNode* n : sel->select(node(e))) {
      // The starting element is left out, so only nodes below it are returned, even if it matches
      // the selector itself.
      if (n != node(e)) out.push_back(keep(n));
    }
    return out;
  }
  std::string element_text(ElementRef e) override { return html::text_content(node(e)); }
  std::string element_own_text(ElementRef e) override { return html::own_text(node(e)); }
  std::string element_html(ElementRef e) override { return html::inner_html(node(e)); }
  std::string element_outer_html(ElementRef e) override { return html::outer_html(node(e)); }
  std::string element_attr(ElementRef e, std::string_view name) override {
    const char* a = html::attribute(node(e), name);
    // A missing attribute and an empty one both read as "".
    return a ? a : "";
  }

  std::string get_var(std::string_view key) override {
    std::lock_guard lk(mu_);
    // find is used instead of operator[] so that reading an unknown key does not add it to vars.
    auto it = vars.find(std::string(key));
    return it == vars.end() ? "" : it->second;
  }
  void put_var(std::string_view key, std::string_view value) override {
    std::lock_guard lk(mu_);
    vars[std::string(key)] = value;
  }

  std::string source_variable() override { return store_ ? store_->variable(source_url_) : ""; }
  void set_source_variable(std::string_view v) override {
    if (store_) (void)store_->set_variable(source_url_, v);
  }
  std::string book_variable() override { return book_var; }
  void set_book_variable(std::string_view v) override { book_var = v; }

  std::string cookie(std::string_view url) override {
    std::lock_guard lk(mu_);
    // operator[] adds an empty entry for a host not seen before, and that empty string is the
    // answer.
    return cookies[host_of(url)];
  }
  void set_cookie(std::string_view url, std::string_view c) override {
    std::lock_guard lk(mu_);
    // New text is appended and not merged by name: "a=1" followed by "b=2" gives "a=1; b=2".
    auto& jar = cookies[host_of(url)];
    jar += (jar.empty() ? "" : "; ") + std::string(c);
  }
  void remove_cookies(std::string_view url) override {
    std::lock_guard lk(mu_);
    cookies.erase(host_of(url));
  }

  std::optional<std::string> cache_get(std::string_view key) override {
    return store_ ? store_->cache_get(source_url_, key) : std::nullopt;
  }
  Result<void> cache_put(std::string_view key, std::string_view value,
                         std::int64_t seconds) override {
    if (!store_) return fail(AppError::message("no store"));
    return store_->cache_put(source_url_, key, value, seconds);
  }
  void cache_delete(std::string_view key) override {
    if (store_) (void)store_->cache_delete(source_url_, key);
  }

  void log(std::string_view m) override {
    std::lock_guard lk(mu_);
    logs.emplace_back(m);
  }
  void toast(std::string_view m, bool long_toast) override {
    std::lock_guard lk(mu_);
    // The prefix keeps the requested duration in the recorded text, so a test can check both at
    // once.
    toasts.push_back((long_toast ? "long:" : "short:") + std::string(m));
  }
  // The flag is atomic, so another thread can set it while a script runs, without mu_.
  bool cancelled() override { return cancel.load(); }

  std::atomic<int> fetches{0};
  std::atomic<bool> cancel{false};
  std::map<std::string, std::string> vars;
  std::map<std::string, std::string> cookies;
  std::string book_var;
  std::string content_base;
  std::vector<std::string> logs, toasts;

 private:
  static std::string host_of(std::string_view url) {
    auto s = url.find("://");
    std::string_view rest = s == std::string_view::npos ? url : url.substr(s + 3);
    return std::string(rest.substr(0, rest.find('/')));
  }
  // The caller must hold mu_. Ids start at 1, because the size is taken after the push, and node()
  // subtracts that 1 again. A node found twice gets two ids.
  ElementRef keep(const GumboNode* n) {
    nodes_.push_back(n);
    return {nodes_.size()};
  }
  // An id of 0 wraps to a huge index, so at() throws for it as it does for an id never handed out.
  const GumboNode* node(ElementRef e) const { return nodes_.at(e.id - 1); }

  // The caller must hold mu_, as this may add to docs_. An element is searched from its own node;
  // other content is parsed anew on each call, and that document is kept because the returned
  // nodes point into it.
  Result<std::vector<const GumboNode*>> css_find(const std::string& sel, const Value& c) {
    const GumboNode* scope;
    if (c.kind == Value::Kind::Element) {
      scope = node(c.element);
    } else {
      docs_.push_back(std::make_unique<html::Document>(html::Document::parse(c.text())));
      scope = docs_.back()->root();
    }
    auto s = css::Selector::parse(sel);
    if (!s) return fail(AppError::message(s.error()));
    return s->select(scope);
  }

  // Objects and lists are converted directly, while other content is parsed as JSON text. The
  // ordered type keeps the keys in the order they were written.
  Result<std::vector<Value>> json_find(std::string_view rule, const Value& c) {
    nlohmann::ordered_json j;
    if (c.kind == Value::Kind::Object || c.kind == Value::Kind::List) {
      j = c.to_json();
    } else {
      j = nlohmann::ordered_json::parse(c.text(), nullptr, false);
    }
    auto p = jsonpath::Path::parse(rule);
    if (!p) return fail(AppError::message(p.error()));
    auto found = p->find(j);
    if (!found) return fail(AppError::message(found.error()));
    std::vector<Value> out;
    // The matches point into the local `j`, so they are converted to values before it goes away.
    for (const auto* v : *found) out.push_back(Value::from_json(*v));
    return out;
  }

  std::string base_;
  std::shared_ptr<SourceStore> store_;
  std::string source_url_;
  std::mutex mu_;
  Value content_;
  std::deque<std::unique_ptr<html::Document>> docs_;
  // Never shortened, because a ref's id is a position in this list.
  std::vector<const GumboNode*> nodes_;
};

}  // namespace quire::book_source::script::testing
