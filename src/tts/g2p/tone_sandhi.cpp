/*
 * Regroups tagged Chinese words into the units that tone changes act on, then rewrites the tone
 * digit that ends each final of one such unit. pre_merge rebuilds the word list pass by pass,
 * judging third tones from the character table. modify_tones works on the finals its caller
 * supplies, in the order 不, 一, neutral tone, third tone; later steps read the digits earlier ones
 * left, so a syllable made neutral no longer counts as a third tone. split_word asks the
 * process-wide segmenter for a word's inner boundary, which steers the neutral and third-tone
 * steps.
 */
#include "tts/g2p/tone_sandhi.h"

#include <algorithm>
#include <unordered_set>

#include <unicode/uchar.h>

#include "tts/g2p/numerals.h"
#include "tts/g2p/pinyin_tables.h"
#include "tts/g2p/utf8.h"

namespace quire::tts::g2p {

namespace {

// 一 before one of these characters keeps its tone instead of changing to the fourth.
constexpr std::u32string_view kPunctuation = U";: ,.!?—…\"()“”";

// Words exempt from the whole neutral-tone step, matched as complete words. As a noun, 男子 would
// otherwise lose its tone to the 子 rule. The views point at literals, which live as long as the
// program.
const std::unordered_set<std::u32string_view>& must_not_neutral() {
  static const std::unordered_set<std::u32string_view> words = {
      U"男子", U"女子", U"分子", U"原子",   U"量子",     U"莲子", U"石子",     U"瓜子",
      U"电子", U"人人", U"虎虎", U"幺幺",   U"干嘛",     U"学子", U"哈哈",     U"数数",
      U"袅袅", U"局地", U"以下", U"娃哈哈", U"花花草草", U"留得", U"耕地",     U"想想",
      U"熙熙", U"攘攘", U"卵子", U"死死",   U"冉冉",     U"恳恳", U"佼佼",     U"吵吵",
      U"打打", U"考考", U"整整", U"莘莘",   U"落地",     U"算子", U"家家户户", U"青青"};
  return words;
}

// Words whose last syllable is neutral. neutral_word also looks for an entry at the end of a
// longer word, so adding a two-character entry can change longer words that end in it.
const std::unordered_set<std::u32string_view>& must_neutral() {
  static const std::unordered_set<std::u32string_view> words = {
      U"麻烦", U"麻利", U"鸳鸯", U"高粱", U"骨头", U"骆驼", U"马虎", U"首饰", U"馒头", U"馄饨",
      U"风筝", U"难为", U"队伍", U"阔气", U"闺女", U"门道", U"锄头", U"铺盖", U"铃铛", U"铁匠",
      U"钥匙", U"里脊", U"里头", U"部分", U"那么", U"道士", U"造化", U"迷糊", U"连累", U"这么",
      U"这个", U"运气", U"过去", U"软和", U"转悠", U"踏实", U"跳蚤", U"跟头", U"趔趄", U"财主",
      U"豆腐", U"讲究", U"记性", U"记号", U"认识", U"规矩", U"见识", U"裁缝", U"补丁", U"衣裳",
      U"衣服", U"衙门", U"街坊", U"行李", U"行当", U"蛤蟆", U"蘑菇", U"薄荷", U"葫芦", U"葡萄",
      U"萝卜", U"荸荠", U"苗条", U"苗头", U"苍蝇", U"芝麻", U"舒服", U"舒坦", U"舌头", U"自在",
      U"膏药", U"脾气", U"脑袋", U"脊梁", U"能耐", U"胳膊", U"胭脂", U"胡萝", U"胡琴", U"胡同",
      U"聪明", U"耽误", U"耽搁", U"耷拉", U"耳朵", U"老爷", U"老实", U"老婆", U"戏弄", U"将军",
      U"翻腾", U"罗嗦", U"罐头", U"编辑", U"结实", U"红火", U"累赘", U"糨糊", U"糊涂", U"精神",
      U"粮食", U"簸箕", U"篱笆", U"算计", U"算盘", U"答应", U"笤帚", U"笑语", U"笑话", U"窟窿",
      U"窝囊", U"窗户", U"稳当", U"稀罕", U"称呼", U"秧歌", U"秀气", U"秀才", U"福气", U"祖宗",
      U"砚台", U"码头", U"石榴", U"石头", U"石匠", U"知识", U"眼睛", U"眯缝", U"眨巴", U"眉毛",
      U"相声", U"盘算", U"白净", U"痢疾", U"痛快", U"疟疾", U"疙瘩", U"疏忽", U"畜生", U"生意",
      U"甘蔗", U"琵琶", U"琢磨", U"琉璃", U"玻璃", U"玫瑰", U"玄乎", U"狐狸", U"状元", U"特务",
      U"牲口", U"牙碜", U"牌楼", U"爽快", U"爱人", U"热闹", U"烧饼", U"烟筒", U"烂糊", U"点心",
      U"炊帚", U"灯笼", U"火候", U"漂亮", U"滑溜", U"溜达", U"温和", U"清楚", U"消息", U"浪头",
      U"活泼", U"比方", U"正经", U"欺负", U"模糊", U"槟榔", U"棺材", U"棒槌", U"棉花", U"核桃",
      U"栅栏", U"柴火", U"架势", U"枕头", U"枇杷", U"机灵", U"本事", U"木头", U"木匠", U"朋友",
      U"月饼", U"月亮", U"暖和", U"明白", U"时候", U"新鲜", U"故事", U"收拾", U"收成", U"提防",
      U"挖苦", U"挑剔", U"指甲", U"指头", U"拾掇", U"拳头", U"拨弄", U"招牌", U"招呼", U"抬举",
      U"护士", U"折腾", U"扫帚", U"打量", U"打算", U"打扮", U"打听", U"打发", U"扎实", U"扁担",
      U"戒指", U"懒得", U"意识", U"意思", U"悟性", U"怪物", U"思量", U"怎么", U"念头", U"念叨",
      U"别人", U"快活", U"忙活", U"志气", U"心思", U"得罪", U"张罗", U"弟兄", U"开通", U"应酬",
      U"庄稼", U"干事", U"帮手", U"帐篷", U"希罕", U"师父", U"师傅", U"巴结", U"巴掌", U"差事",
      U"工夫", U"岁数", U"屁股", U"尾巴", U"少爷", U"小气", U"小伙", U"将就", U"对头", U"对付",
      U"寡妇", U"家伙", U"客气", U"实在", U"官司", U"学问", U"字号", U"嫁妆", U"媳妇", U"媒人",
      U"婆家", U"娘家", U"委屈", U"姑娘", U"姐夫", U"妯娌", U"妥当", U"妖精", U"奴才", U"女婿",
      U"头发", U"太阳", U"大爷", U"大方", U"大意", U"大夫", U"多少", U"多么", U"外甥", U"壮实",
      U"地道", U"地方", U"在乎", U"困难", U"嘴巴", U"嘱咐", U"嘟囔", U"嘀咕", U"喜欢", U"喇嘛",
      U"喇叭", U"商量", U"唾沫", U"哑巴", U"哈欠", U"哆嗦", U"咳嗽", U"和尚", U"告诉", U"告示",
      U"含糊", U"吓唬", U"后头", U"名字", U"名堂", U"合同", U"吆喝", U"叫唤", U"口袋", U"厚道",
      U"厉害", U"千斤", U"包袱", U"包涵", U"匀称", U"勤快", U"动静", U"动弹", U"功夫", U"力气",
      U"前头", U"刺猬", U"刺激", U"别扭", U"利落", U"利索", U"利害", U"分析", U"出息", U"凑合",
      U"凉快", U"冷战", U"冤枉", U"冒失", U"养活", U"关系", U"先生", U"兄弟", U"便宜", U"使唤",
      U"佩服", U"作坊", U"体面", U"位置", U"似的", U"伙计", U"休息", U"什么", U"人家", U"亲戚",
      U"亲家", U"交情", U"云彩", U"事情", U"买卖", U"主意", U"丫头", U"丧气", U"两口", U"东西",
      U"东家", U"世故", U"不由", U"下水", U"下巴", U"上头", U"上司", U"丈夫", U"丈人", U"一辈",
      U"那个", U"菩萨", U"父亲", U"母亲", U"咕噜", U"邋遢", U"费用", U"冤家", U"甜头", U"介绍",
      U"荒唐", U"大人", U"泥鳅", U"幸福", U"熟悉", U"计划", U"扑腾", U"蜡烛", U"姥爷", U"照顾",
      U"喉咙", U"吉他", U"弄堂", U"蚂蚱", U"凤凰", U"拖沓", U"寒碜", U"糟蹋", U"倒腾", U"报复",
      U"逻辑", U"盘缠", U"喽啰", U"牢骚", U"咖喱", U"扫把", U"惦记"};
  return words;
}

// Case matters: "x" is foreign, while the "X" that particle_here accepts is not.
bool foreign(std::string_view pos) {
  return pos == "eng" || pos == "x";
}

// 的, 地, 得 at the end of a word are particles when the word is tagged one, when it is
// an unknown word the segmenter made of a word and its particle ("X": 肿得, 绿得), or
// when it is that character alone and not read as a content word (地/n dì, 得/v dé).
bool particle_here(std::size_t n, std::string_view pos) {
  if (pos == "uj" || pos == "uv" || pos == "ud" || pos == "ul" || pos == "uz" || pos == "ug" ||
      pos == "X")
    return true;
  return n == 1 && pos != "n" && pos != "v" && pos != "d";
}

bool contains(std::u32string_view set, char32_t c) {
  return set.find(c) != std::u32string_view::npos;
}

// A final's tone is its last character.
char tone_at(const std::vector<std::string>& finals, std::size_t i) {
  // '\0' equals no tone digit, so callers can look one syllable ahead without a bounds check.
  return i < finals.size() && !finals[i].empty() ? finals[i].back() : '\0';
}

// Does nothing where there is no final, so a word with more characters than finals cannot cause a
// write out of range. modify_tones uses character positions as syllable positions.
void set_tone(std::vector<std::string>& finals, std::size_t i, char tone) {
  if (i < finals.size() && !finals[i].empty()) finals[i].back() = tone;
}

// The word or its last two characters in the must-neutral list.
bool neutral_word(std::u32string_view w) {
  const auto& list = must_neutral();
  // 老朋友 is not listed but matches through its last two characters, 朋友. The size test keeps the
  // start given to substr from wrapping below zero.
  return list.contains(w) || (w.size() >= 2 && list.contains(w.substr(w.size() - 2)));
}

bool numeric_char(char32_t c) {
  if (c >= '0' && c <= '9') return true;
  // ICU classes 〇 as a letter number but 三 as an ordinary letter, so words with 三 are left to
  // reads_as_number.
  int t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool reads_as_number(std::u32string_view w) {
  std::u32string compact;
  for (char32_t c : w)
    if (!u_isUWhiteSpace(static_cast<UChar32>(c))) compact += c;
  // The parsed value is dropped; it matters only that the parser accepted the text.
  return parse_chinese_number(compact).has_value();
}

// The tones of a word from the character table alone; a foreign word has the one
// placeholder "0".
std::vector<char> char_tones(const TaggedWord& w) {
  std::vector<char> tones;
  if (foreign(w.pos)) {
    // '0' is not a third tone, so a foreign word on either side fails both third-tone merge tests.
    tones.push_back('0');
    return tones;
  }
  for (std::size_t i = 0; i < w.word.size();) {
    char32_t c = utf8::next(w.word, i);
    // A character without a reading adds nothing, so the result can be shorter than the word, or
    // empty.
    if (auto p = char_pinyin(c); p && !p->empty()) tones.push_back(p->back());
  }
  return tones;
}

bool all_three(const std::vector<char>& tones) {
  return std::all_of(tones.begin(), tones.end(), [](char t) { return t == '3'; });
}

// Counts characters, not bytes: 一个 is 2 here but 6 bytes, and the merge limit of 3 is in
// characters.
std::size_t length(std::string_view s) {
  return utf8::decode(s).size();
}

bool reduplication(std::string_view s) {
  std::u32string u = utf8::decode(s);
  return u.size() == 2 && u[0] == u[1];
}

// Passes 5 and 6: third tones across words.
template <class Fits>
std::vector<TaggedWord> merge_three_tones(std::vector<TaggedWord> words, Fits fits) {
  std::vector<std::vector<char>> tones;
  tones.reserve(words.size());
  for (const TaggedWord& w : words) tones.push_back(char_tones(w));
  std::vector<TaggedWord> out;
  std::vector<bool> joined(words.size(), false);
  for (std::size_t i = 0; i < words.size(); ++i) {
    // joined[i - 1] stops chains: of three single third-tone characters the first two join and the
    // third starts anew. While it is false, out.back() is still words[i - 1], so the tones and
    // lengths tested are those of the word being extended. The limit of 3 keeps a joined word
    // within the two- and three-character third-tone rules of modify_tones.
    if (i > 0 && !foreign(words[i].pos) && fits(tones[i - 1], tones[i]) && !joined[i - 1] &&
        !reduplication(words[i - 1].word) &&
        length(words[i - 1].word) + length(words[i].word) <= 3) {
      out.back().word += words[i].word;
      joined[i] = true;
    } else {
      out.push_back(words[i]);
    }
  }
  return out;
}

}  // namespace

// Each pass rebuilds the list for the next, so their order matters. A merged word keeps the tag of
// its left part, except after 不, where it takes the following word's tag; modify_tones picks some
// of its rules by tag.
std::vector<TaggedWord> pre_merge(std::vector<TaggedWord> words) {
  // 1. 不 takes the word after it.
  {
    std::vector<TaggedWord> out;
    bool last_is_bu = false;
    for (TaggedWord& w : words) {
      if (last_is_bu && !foreign(w.pos)) {
        out.back() = {"不" + w.word, std::move(w.pos)};
        // Cleared so that one 不 takes one word: 不, 不, 好 gives 不不 and 好.
        last_is_bu = false;
        continue;
      }
      // This test must come before the move below, which leaves w.word unspecified.
      last_is_bu = w.word == "不";
      out.push_back(std::move(w));
    }
    words = std::move(out);
  }
  // 2. 一 between two equal verbs.
  {
    std::vector<TaggedWord> out;
    bool last_untouched = false;  // out.back() is words[i - 1] as it was
    for (std::size_t i = 0; i < words.size(); ++i) {
      // 看, 一, 看 becomes 看一看; this has to precede pass 3, which would make 一看 of the last two.
      // last_untouched keeps an already joined word from serving as the left verb, so in 看, 一, 看,
      // 一, 看 the second 一 is not merged here.
      if (words[i].word == "一" && i > 0 && i + 1 < words.size() && last_untouched &&
          words[i - 1].word == words[i + 1].word && words[i - 1].pos == "v" &&
          !foreign(words[i + 1].pos)) {
        out.back().word += "一" + words[i + 1].word;
        ++i;
        last_untouched = false;
        continue;
      }
      out.push_back(words[i]);
      last_untouched = true;
    }
    words = std::move(out);
  }
  // 3. A lone 一 takes the word after it.
  {
    std::vector<TaggedWord> out;
    for (TaggedWord& w : words) {
      // Once extended, out.back() is no longer a plain 一, so 一, 个, 人 gives 一个 and 人.
      if (!out.empty() && out.back().word == "一" && !foreign(w.pos))
        out.back().word += w.word;
      else
        out.push_back(std::move(w));
    }
    words = std::move(out);
  }
  // 4. Reduplication.
  {
    std::vector<TaggedWord> out;
    for (TaggedWord& w : words) {
      // Three equal words give a pair and a single one, since 看看 no longer equals 看.
      if (!out.empty() && out.back().word == w.word && !foreign(w.pos))
        out.back().word += w.word;
      else
        out.push_back(std::move(w));
    }
    words = std::move(out);
  }
  // 5. Whole words of third tones.
  words = merge_three_tones(std::move(words),
                            [](const std::vector<char>& a, const std::vector<char>& b) {
                              // Going before pass 6 gives wholly third-tone pairs first choice.
                              // With words of tones 1 3, 3 and 3, the two single characters join
                              // here; the boundary test alone would tie the first two words
                              // together.
                              return all_three(a) && all_three(b);
                            });
  // 6. Third tones at the boundary.
  words = merge_three_tones(
      std::move(words), [](const std::vector<char>& a, const std::vector<char>& b) {
        // The tones are computed anew, so words joined in pass 5 are judged whole. Tones 3 and 3 2
        // now join too. The empty checks must come first, as back and front are undefined on an
        // empty vector.
        return !a.empty() && !b.empty() && a.back() == '3' && b.front() == '3';
      });
  // 7. 儿 joins the word before it.
  {
    std::vector<TaggedWord> out;
    for (TaggedWord& w : words) {
      // Because this pass is last, 儿 does not count towards the three-character limit of passes 5
      // and 6.
      if (w.word == "儿" && !out.empty() && !foreign(out.back().pos))
        out.back().word += w.word;
      else
        out.push_back(std::move(w));
    }
    words = std::move(out);
  }
  return words;
}

// Takes the shortest search-mode piece as one part and the rest of the word as the other. Pieces
// 展览, 馆 and 展览馆 give 展览 and 馆. When the whole word is the one piece, the second part is empty.
std::pair<std::u32string, std::u32string> split_word(std::u32string_view word) {
  std::vector<std::string> pieces = Segmenter::instance().cut_for_search(utf8::encode(word));
  if (pieces.empty()) return {std::u32string(word), {}};
  std::vector<std::u32string> u;
  for (const std::string& p : pieces) u.push_back(utf8::decode(p));
  // Stable, so the earliest of equally short pieces wins: a four-character word cut into two pairs
  // is split after the first pair.
  std::stable_sort(u.begin(), u.end(),
                   [](const auto& a, const auto& b) { return a.size() < b.size(); });
  const std::u32string& first = u.front();
  if (word.starts_with(first)) return {first, std::u32string(word.substr(first.size()))};
  return {std::u32string(word.substr(0, word.size() - first.size())), first};
}

std::vector<std::string> modify_tones(std::string_view word_utf8, std::string_view pos,
                                      std::vector<std::string> finals) {
  const std::u32string word = utf8::decode(word_utf8);
  const std::size_t n = word.size();

  // 不
  if (n == 3 && word[1] == U'不') {
    // In 看不懂 the middle 不 turns neutral whatever tone follows.
    set_tone(finals, 1, '5');
  } else {
    // 不怕 has fourth tone before fourth, so 不 becomes second. The last character has no successor
    // and is not visited.
    for (std::size_t i = 0; i + 1 < n; ++i)
      if (word[i] == U'不' && tone_at(finals, i + 1) == '4') set_tone(finals, i, '2');
  }

  // 一
  if (word.find(U'一') != std::u32string::npos) {
    // Catches 一 among digits, such as 一〇; numbers with other Chinese numerals are left to the
    // parser.
    bool numeric = std::all_of(word.begin(), word.end(),
                               [](char32_t c) { return c == U'一' || numeric_char(c); });
    if (numeric || reads_as_number(word)) {
      // a number keeps its tones
    } else if (n == 3 && word[1] == U'一' && word[0] == word[2]) {
      set_tone(finals, 1, '5');
    } else if (word.starts_with(U"第一")) {
      // This branch also keeps 第一次 from the general rule below, which would give 一 the second tone
      // before 次.
      set_tone(finals, 1, '1');
    } else {
      for (std::size_t i = 0; i + 1 < n; ++i) {
        // Before another digit 一 is read as a digit: 一九九八年, 一一.
        if (word[i] != U'一' || contains(U"〇零一二三四五六七八九", word[i + 1])) continue;
        char next = tone_at(finals, i + 1);
        // 一段 gives second tone, 一天 fourth. The neutral step has not run yet, but 一个 gets second
        // tone whether 个 arrives as 4 or 5.
        if (next == '4' || next == '5')
          set_tone(finals, i, '2');
        else if (!contains(kPunctuation, word[i + 1]))
          set_tone(finals, i, '4');
      }
    }
  }

  // Neutral tone.
  if (!must_not_neutral().contains(word) && n > 0) {
    // The first letter is compared, so longer tags beginning with n, v or a count as well.
    char p0 = pos.empty() ? '\0' : pos[0];
    if (p0 == 'n' || p0 == 'v' || p0 == 'a')
      for (std::size_t j = 1; j < n; ++j)
        if (word[j] == word[j - 1]) set_tone(finals, j, '5');

    // The tests below form one chain in which the first match wins, with the word list last. The
    // check of the split parts runs whichever branch was taken.
    const char32_t last = word[n - 1];
    const std::size_t ge = word.find(U'个');
    if (contains(U"吧呢啊呐噻嘛吖嗨呐哦哒滴哩哟喽啰耶喔诶", last)) {
      set_tone(finals, n - 1, '5');
    } else if (contains(U"的地得", last) && particle_here(n, pos)) {
      set_tone(finals, n - 1, '5');
    } else if (n == 1 && contains(U"了着过", last) && (pos == "ul" || pos == "uz" || pos == "ug")) {
      set_tone(finals, n - 1, '5');
    } else if (n > 1 && contains(U"们子", last) && (pos == "r" || pos == "n")) {
      set_tone(finals, n - 1, '5');
    } else if (n > 1 && contains(U"上下", last) && (pos == "s" || pos == "l" || pos == "f")) {
      set_tone(finals, n - 1, '5');
    } else if (n > 1 && contains(U"来去", last) && contains(U"上下进出回过起开", word[n - 2])) {
      set_tone(finals, n - 1, '5');
    } else if ((ge != std::u32string::npos && ge >= 1 &&
                (reads_as_number(std::u32string_view(word).substr(0, ge)) ||
                 contains(U"几有两半多各整每做是", word[ge - 1]))) ||
               word == U"个") {
      set_tone(finals, ge, '5');
    } else if (neutral_word(word)) {
      set_tone(finals, n - 1, '5');
    }

    auto [first, second] = split_word(word);
    // If 朋友圈 splits into 朋友 and 圈, syllable 1 turns neutral. The second part ends with the word,
    // hence n - 1 below.
    if (neutral_word(first) && !first.empty()) set_tone(finals, first.size() - 1, '5');
    if (neutral_word(second) && !second.empty()) set_tone(finals, n - 1, '5');
  }

  // Third tone.
  auto is3 = [&](std::size_t i) { return tone_at(finals, i) == '3'; };
  if (n == 2) {
    if (is3(0) && is3(1)) set_tone(finals, 0, '2');
  } else if (n == 3) {
    auto [first, second] = split_word(word);
    const std::size_t k = first.size();
    if (is3(0) && is3(1) && is3(2)) {
      // For three third tones, a 2+1 split gives 2 2 3 and a 1+2 split gives 3 2 3. An unsplit
      // word has k equal to 3 and keeps its tones.
      if (k == 2) {
        set_tone(finals, 0, '2');
        set_tone(finals, 1, '2');
      } else if (k == 1) {
        set_tone(finals, 1, '2');
      }
    } else {
      // Parts [0, k) and [k, 3) by character position.
      auto part_all3 = [&](std::size_t b, std::size_t e) {
        // An empty range, or one reaching past the last final, is not a run of third tones.
        if (b >= e || e > finals.size()) return false;
        for (std::size_t i = b; i < e; ++i)
          if (!is3(i)) return false;
        return true;
      };
      if (k == 2 && part_all3(0, 2)) set_tone(finals, 0, '2');
      // With a 1+2 split, tones 1, 3 3 become 1, 2 3. If the second part is not all third tones, a
      // third tone before the boundary still changes: 3, 3 1 becomes 2, 3 1.
      if (3 - k == 2 && part_all3(k, 3)) {
        set_tone(finals, k, '2');
      } else if (k < 3 && k > 0 && !part_all3(k, 3) && is3(k) && is3(k - 1)) {
        set_tone(finals, k - 1, '2');
      }
    }
  } else if (n == 4) {
    // Treated as two pairs without asking split_word: 3 3 3 3 becomes 2 3 2 3. Words of five or
    // more characters get no third-tone change.
    if (is3(0) && is3(1)) set_tone(finals, 0, '2');
    if (is3(2) && is3(3)) set_tone(finals, 2, '2');
  }
  return finals;
}

}  // namespace quire::tts::g2p
