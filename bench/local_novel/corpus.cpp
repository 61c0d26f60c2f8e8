/*
 * Builds random but repeatable Chinese prose, as UTF-8 text in memory or as a GB18030 novel on
 * disk. Both entry points seed one generator and pass it by reference through the helpers, so each
 * draw shifts all later ones and the order of calls is part of the output. Text is composed in
 * UTF-8 from a shared character table and converted only on its way to the file. Sizes are lower
 * targets: text grows by whole paragraphs until it reaches them.
 */
#include "corpus.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include <unicode/ucnv.h>

#include "text/utf8.h"

namespace quire::bench {
namespace {

// Common characters and punctuation, with 第 among them so that body lines sometimes
// hold it too.
const char* const kPool =
    "的一是了我不人在他有这个上们来到时大地为子中你说生国年着就那和要她出也得里后自以会家可下而过天"
    "去能对小多然"
    "于心学么之都好看起发当没成只如事把还用第样道想作种开美总从无情己面最女但现前些所同日手又行意动"
    "方期它头经长"
    "儿回位分爱老因很给名法间斯知世什两次使身者被高已亲其进此话常与活正感见明问力理尔点文几定本公特"
    "做外孩相西果"
    "走将月十实向声车全信重三机工物气每并别真打太新比才便夫再书部水像眼等体却加电主界门利海受听表德"
    "少克代员许稜"
    "先口由死安写性马光白或住难望教命花结乐色更拉东神记处让母父应直字场平报友关放至张认接告入笑内英"
    "军候民岁往何"
    "度山觉路带万男边风解叫任金快原吃妈变通师立象数四失满战远格士音轻目条呢病始达深完今提求清王化空"
    "业思切怎非找"
    "片罗钱紶吗语元喜曾离飞科言干流欢约各即指合反题必该论交终林请医晚制球决窢传画保读运及则房早院量"
    "苦火布品近坐"
    "产答星精视五连司巴奇管类未朋且婚台夜青北队久乎越观落尽形影红爸百令周吧识步希亚术留市半热送兴造"
    "谈容极随演收"
    "首根讲整式取照办强石古华諣拿计您装似足双妻尼转诉米称丽客南领节衣站黑刻统断福城故历惊脸选包紧争"
    "另建维绝树系"
    "伤示愿持千史谁准联妇纪基买志静阿诗独复痛消社算义竟确酒需单治卡幸兰念举仅钟怕共毛句息功官待究跟"
    "穿室易游程号"
    "居考突皮哪费倒价图具刚脑永歌响商礼细专黄块脚味灵改据般破引食仍存众注笔甚某沉血备习校默务土微娘"
    "须试怀料调广"
    "蜖苏显赛查密议底列富梦错座参八除跑亮假印设线温虽掉京初养香停际致阳纸李纳验助激够严证帝饭忘趣支"
    "春集丈木研班"
    "普导顿睡展跳获艺六波察群皇段急庭创区奥器谢弟店否害草排背止组州朝封睛板角况曲馆育忙质河续哥呼若"
    "推境遇雨标姐"
    "，，，，。。。！？、";

// Splits the pool into one string per character. Repeats are kept and act as weights: four "，"
// entries make a comma four times as likely as a single entry.
struct Pool {
  std::vector<std::string> utf8;
  Pool() {
    std::string_view s(kPool);
    std::size_t pos = 0;
    while (pos < s.size()) {
      std::size_t start = pos;
      text::decode_utf8_step(s, pos);
      utf8.emplace_back(s.substr(start, pos - start));
    }
  }
};

const Pool& pool() {
  static const Pool p;
  return p;
}

std::string to_gbk(const std::string& utf8) {
  // Chinese characters shrink from three bytes to two here, so double the input leaves ample room;
  // an overflow would be reported as a failure and throw.
  std::string out(utf8.size() * 2 + 8, '\0');
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_convert("gb18030", "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                           utf8.data(), static_cast<int32_t>(utf8.size()), &err);
  if (U_FAILURE(err)) throw std::runtime_error(u_errorName(err));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Both bounds are inclusive and count characters, not bytes.
std::string run(std::mt19937& rng, std::size_t lo, std::size_t hi) {
  const auto& chars = pool().utf8;
  std::uniform_int_distribution<std::size_t> len(lo, hi), pick(0, chars.size() - 1);
  std::string s;
  for (std::size_t i = 0, n = len(rng); i < n; ++i) s += chars[pick(rng)];
  return s;
}

// Narration, dialogue in curly quotes, now and then a number or a Latin word.
std::string paragraph(std::mt19937& rng) {
  // Drawn twice: 3 of 20 values insert a number, word or quote, then a fresh draw adds dialogue to
  // half the paragraphs.
  std::uniform_int_distribution<int> kind(0, 19);
  std::string p = "　　" + run(rng, 20, 120);
  switch (kind(rng)) {
    case 0:
      p += std::to_string(rng() % 3000) + "年";
      break;
    case 1:
      p += " OK ";
      break;
    case 2:
      p += "‘" + run(rng, 2, 6) + "’";
      break;
    default:
      break;
  }
  if (kind(rng) < 10) p += "：“" + run(rng, 10, 80) + "。”";
  p += run(rng, 10, 60) + "\n";
  return p;
}

}  // namespace

void write_gbk_novel(const std::filesystem::path& file, std::size_t bytes, std::size_t chapters,
                     std::size_t big_index, std::size_t big_bytes, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  // Needs at least two chapters and `bytes` no less than `big_bytes`, as the arithmetic is
  // unsigned. 50 MB with 5,000 chapters and a 30 KB big one gives (52428800 - 30720) / 4999 =
  // 10481 bytes each.
  const std::size_t per_chapter = (bytes - big_bytes) / (chapters - 1);
  out << to_gbk("序言\n" + paragraph(rng));
  for (std::size_t c = 0; c < chapters; ++c) {
    std::string chapter = "第" + std::to_string(c + 1) + "章 " + run(rng, 2, 6) + "\n";
    std::string gbk = to_gbk(chapter);
    // `big_index` counts from 0, so index 2500 is headed 第2501章.
    const std::size_t want = c == big_index ? big_bytes : per_chapter;
    while (gbk.size() < want) gbk += to_gbk(paragraph(rng));
    out.write(gbk.data(), static_cast<std::streamsize>(gbk.size()));
  }
}

std::string chinese_text(std::size_t bytes, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < bytes) s += paragraph(rng);
  return s;
}

}  // namespace quire::bench
