// The default rule syntax: any rule converts to a selector the CSS parser reads, or fails
// with an error; the converted rule also runs over a fixed page.
#include "book_source/analyzer/analyzer.h"
#include "book_source/analyzer/css.h"
#include "fuzz.h"

using namespace quire::book_source;
namespace fuzz = quire::fuzz;

namespace {
constexpr std::string_view kPage =
    R"(<div class="title a"><span id="x">一</span><span>二</span><a href="u">三</a></div>
<ul><li class="c">1</li><li class="c">2</li><li>3</li></ul><p>段落<b>粗</b></p>)";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto rule = fuzz::as_text(data, size);
  auto converted = convert_default_rule(rule);
  if (!converted) return 0;
  // The selector part is what comes before the last " @" the conversion writes.
  std::string_view css = *converted;
  if (auto at = css.rfind(" @"); at != std::string_view::npos) css = css.substr(0, at);
  (void)css::Selector::parse(css);
  DefaultAnalyzer analyzer{std::string(kPage)};
  (void)analyzer.get_string(rule);
  (void)analyzer.get_elements(rule);
  (void)analyzer.get_attr_list(rule);
  return 0;
}
