/*
 * Chooses the reading of a one-character word whose pronunciation depends on its part of speech.
 * tag_in_context derives a tag from the neighbouring words, and polyphone_reading maps the
 * character and a tag to a reading in a fixed table. The tags that the rules name themselves have
 * rows in that table; a word's own dictionary tag may have none, and then the lookup comes back
 * empty. No state is kept between calls.
 */
#include "tts/g2p/polyphones.h"

#include <algorithm>
#include <array>

#include "tts/g2p/utf8.h"

namespace quire::tts::g2p {

namespace {

// The views point to string literals, so readings taken from the table stay valid for the whole
// run.
struct Entry {
  char32_t c;
  std::string_view pos, reading;
};

// One row per character and tag.
constexpr std::array kTable = std::to_array<Entry>({
    {U'了', "ul", "le"},    {U'了', "v", "liao3"},  {U'便', "d", "bian4"},  {U'便', "v", "bian4"},
    {U'降', "v", "jiang4"}, {U'倒', "d", "dao4"},   {U'倒', "v", "dao3"},   {U'只', "d", "zhi3"},
    {U'只', "q", "zhi1"},   {U'和', "c", "he2"},    {U'和', "p", "he2"},    {U'和', "v", "huo2"},
    {U'地', "uv", "de"},    {U'地', "n", "di4"},    {U'少', "a", "shao3"},  {U'应', "v", "ying4"},
    {U'应', "d", "ying1"},  {U'得', "ud", "de"},    {U'得', "v", "de2"},    {U'得', "d", "dei3"},
    {U'更', "d", "geng4"},  {U'更', "n", "geng1"},  {U'为', "p", "wei4"},   {U'为', "v", "wei2"},
    {U'乐', "a", "le4"},    {U'乐', "n", "yue4"},   {U'看', "v", "kan4"},   {U'种', "m", "zhong3"},
    {U'种', "q", "zhong3"}, {U'种', "v", "zhong4"}, {U'着', "uz", "zhe"},   {U'着', "v", "zhao2"},
    {U'藏', "v", "cang2"},  {U'藏', "j", "zang4"},  {U'行', "v", "xing2"},  {U'行', "zg", "xing2"},
    {U'行', "q", "hang2"},  {U'要', "v", "yao4"},   {U'调', "v", "tiao2"},  {U'调', "n", "diao4"},
    {U'还', "d", "hai2"},   {U'还', "v", "huan2"},  {U'都', "d", "dou1"},   {U'都', "n", "du1"},
    {U'重', "a", "zhong4"}, {U'重', "d", "chong2"}, {U'长', "a", "chang2"}, {U'长', "v", "zhang3"},
});

bool in(std::u32string_view set, char32_t c) {
  return set.find(c) != std::u32string_view::npos;
}

// Gives 0 for an empty word, which matches none of the characters tested below.
char32_t first_char(std::string_view s) {
  std::size_t i = 0;
  return s.empty() ? 0 : utf8::next(s, i);
}

bool one_of(std::string_view w, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

}  // namespace

bool is_polyphone(char32_t c) {
  return std::any_of(kTable.begin(), kTable.end(), [c](const Entry& e) { return e.c == c; });
}

// Returns the table's own copy of the tag rather than the argument, so the result does not depend
// on the caller's string.
std::optional<Polyphone> polyphone_reading(char32_t c, std::string_view pos) {
  for (const Entry& e : kTable)
    if (e.c == c && e.pos == pos) return Polyphone{e.pos, e.reading};
  return std::nullopt;
}

// The result is either a literal or a view of words[i].pos, so it must not outlive the vector or a
// change to that element.
std::string_view tag_in_context(const std::vector<TaggedWord>& words, std::size_t i) {
  // Views, so that comparing with a literal costs no strlen.
  struct View {
    std::string_view word, pos;
  };
  // Positions past the end give an empty word and tag, so rules at the edge of a sentence need no
  // bounds checks, and an empty prev.word means the start.
  auto at = [&](std::size_t k) {
    return k < words.size() ? View{words[k].word, words[k].pos} : View{};
  };
  const View w = at(i), prev = i > 0 ? at(i - 1) : View{}, next = at(i + 1), after = at(i + 2);
  const char prev_pos = prev.pos.empty() ? '\0' : prev.pos[0];
  const char next_pos = next.pos.empty() ? '\0' : next.pos[0];
  // Rules that test p look only at the last character of the previous word, so a longer word
  // ending in that character matches as well.
  const char32_t p = utf8::last(prev.word);
  // After a numeral or a demonstrative: a measure word (三只, 这种, 两行).
  const bool counted =
      prev_pos == 'm' || in(U"一二两三四五六七八九十百千万几每这那哪某半各俩仨", p);
  const bool verb_next = next_pos == 'v';

  const std::string_view own = w.pos;
  switch (first_char(w.word)) {
    case U'只':
      // The dictionary tag is ignored here: without a numeral or demonstrative before it, 只 is the
      // adverb.
      return counted ? "q" : "d";
    case U'种':
      // Must come before the noun test: in 这种人 a noun follows, yet 种 is the measure word zhong3.
      // Without the counting word, a following noun makes it the verb zhong4.
      if (counted) return "q";
      if (next_pos == 'n' || one_of(next.word, {"着", "了", "过", "出", "下", "上", "在"}))
        return "v";
      return own;
    case U'行':
      return counted ? "q" : own;
    case U'更':
      // 三更 and 打更 take the noun reading geng1, the night watch.
      return counted || one_of(prev.word, {"打", "敲"}) ? "n" : own;
    case U'调':
      return counted || one_of(prev.word, {"曲", "腔", "声", "跑"}) ? "n" : own;
    case U'倒':
      // 倒是, 倒也, 倒不 ... (on the contrary); 倒在, 倒了 (fall).
      if (next_pos == 'a' || next_pos == 'd' || (verb_next && next.word != "在") ||
          one_of(next.word, {"是", "不", "也", "没", "没有", "把", "被", "让", "叫", "像"}))
        return "d";
      return "v";
    case U'得':
      // Tested first, so that in 跑得快 or before another verb the particle wins over the "must" rule
      // below.
      if (prev_pos == 'v' || prev_pos == 'a') return "ud";  // 跑得快, 急得
      if (next.word == "了" && (prev_pos == 'r' || prev.pos == "nr" || prev.word.empty()))
        return "v";
      // 我得走, 便得回去: must.
      if ((verb_next || next_pos == 'p') &&
          (prev.word.empty() || prev_pos == 'r' || prev.pos == "nr" || prev_pos == 'd'))
        return "d";
      return own;
    case U'地':
      // 在地, 满地, 地里: the ground.
      if (prev_pos == 'p' || counted || in(U"满遍此落扫种", p) || next.pos == "f") return "n";
      return own;
    case U'着':
      // 睡着了, 找着了, 着了慌: reached, caught.
      if (next.word == "了" && (in(U"睡找猜摸点烧够见逮抓冻累急烫饿吓", p) ||
                                one_of(after.word, {"慌", "火", "凉", "迷", "魔", "急"})))
        return "v";
      return own;
    case U'了':
      // V得了: can.
      if (prev.word == "得" && i >= 2 && at(i - 2).pos.starts_with('v')) return "v";
      return own;
    case U'长':
      if (one_of(next.word, {"着", "出", "满", "成", "大", "起", "出来", "出去"}))
        return "v";  // grow
      return "a";
    case U'还':
      if (one_of(next.word, {"给", "钱", "债", "账", "清", "书", "了", "礼"}))
        return "v";  // give back
      return "d";
    case U'重':
      // Only a one-character verb makes 重 mean "again" (chong2); the excluded verbs 是, 有 and 在
      // leave it as zhong4.
      return verb_next && utf8::decode(next.word).size() == 1 &&
                     !one_of(next.word, {"是", "有", "在"})
                 ? "d"
                 : "a";
    case U'乐':
      // A musical word on either side selects yue4; everything else falls to le4.
      return one_of(prev.word, {"奏", "礼", "声", "音", "鼓"}) ||
                     one_of(next.word, {"曲", "器", "队", "章", "谱"})
                 ? "n"
                 : "a";
    case U'为':
      // 称为, 视为, 为…所: to be, by.
      return in(U"成称视作选拜尊封立奉改译推任认变化分沦", p) || first_char(next.word) == U'所'
                 ? "v"
                 : own;
    case U'和':
      return one_of(next.word, {"面", "泥"}) ? "v" : own;
    case U'应':
      // Before a verb, adjective or adverb it means "should" (ying1); otherwise it is the verb
      // ying4.
      return next_pos == 'v' || next_pos == 'a' || next_pos == 'd' ||
                     one_of(next.word, {"当", "该"})
                 ? "d"
                 : "v";
    case U'藏':
      // 西藏, 青藏 and 川藏 are place names, read zang4; elsewhere it is the verb cang2.
      return in(U"西青川", p) ? "j" : "v";
    // Table characters without a rule, such as 都 and 便, keep their dictionary tag.
    default:
      return own;
  }
}

}  // namespace quire::tts::g2p
