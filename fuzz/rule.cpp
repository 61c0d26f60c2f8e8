// The rule language: any rule text, evaluated as a string and as a list over a fixed HTML
// page and a fixed JSON document, gives a value or an error.
#include "book_source/analyzer_manager.h"
#include "fuzz.h"

using namespace quire::book_source;
namespace fuzz = quire::fuzz;

namespace {
constexpr std::string_view kPage = R"(<!DOCTYPE html><html><head><title>书名</title>
<meta property="og:novel:author" content="作者"></head><body>
<div id="info" class="book main"><h1>长篇小说</h1><p class="author">作者：某人</p>
<a href="/book/1/" title="t1">第一章 开始</a><a href="/book/2/">第二章 继续</a>
<ul class="list"><li><a href="1.html">一</a></li><li><a href="2.html">二</a></li>
<li class="last"><span>三</span> 末尾 <img src="c.jpg" alt=""></li></ul></div>
<div id="content">正文第一段<br>正文第二段&nbsp;&amp;<script>var x = "<p>";</script></div>
<table><tr><td>1</td><td>2</td></tr></table></body></html>)";

constexpr std::string_view kJson = R"({"code": 0, "data": {"list": [
{"name": "书一", "author": "甲", "id": 1, "tags": ["玄幻", "完本"], "score": 9.5},
{"name": "书二", "author": "乙", "id": 2, "tags": [], "score": null, "url": "/b/2"}],
"total": 2, "next": "/page/2", "flag": true}, "msg": "ok"})";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto rule = fuzz::as_text(data, size);
  const auto variables = nlohmann::json::parse(R"({"key": "关键词", "page": 2, "name": "x"})");
  for (std::string_view content : {kPage, kJson}) {
    AnalyzerManager manager;
    (void)manager.evaluate_string(rule, content, &variables);
    (void)manager.evaluate_string(rule, content);
    (void)manager.evaluate_list(rule, content);
  }
  return 0;
}
