#include "tts/g2p/g2p.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include <unicode/uchar.h>

#include "tts/g2p/english.h"
#include "tts/g2p/front_end.h"
#include "tts/g2p/numerals.h"
#include "tts/g2p/pinyin_tables.h"
#include "tts/g2p/segmenter.h"
#include "tts/g2p/tone_sandhi.h"
#include "tts/g2p/utf8.h"

namespace quire::tts::g2p {

namespace {

constexpr std::u32string_view kPunctuationText = U";: ,.!?—…\"()“”";
constexpr std::u32string_view kPunctuationRun = U"，。：·？、！《》（）【】〖〗〔〕“”‘’〈〉…—　";

const std::unordered_map<std::string_view, std::string_view>& zh_table() {
  static const std::unordered_map<std::string_view, std::string_view> table = {
      {"b", "ㄅ"}, {"p", "ㄆ"}, {"m", "ㄇ"}, {"f", "ㄈ"}, {"d", "ㄉ"}, {"t", "ㄊ"},
      {"n", "ㄋ"}, {"l", "ㄌ"}, {"g", "ㄍ"}, {"k", "ㄎ"}, {"h", "ㄏ"}, {"j", "ㄐ"},
      {"q", "ㄑ"}, {"x", "ㄒ"}, {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"r", "ㄖ"},
      {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"},
      {"a", "ㄚ"}, {"o", "ㄛ"}, {"e", "ㄜ"}, {"ie", "ㄝ"}, {"ai", "ㄞ"}, {"ei", "ㄟ"},
      {"ao", "ㄠ"}, {"ou", "ㄡ"}, {"an", "ㄢ"}, {"en", "ㄣ"}, {"ang", "ㄤ"}, {"eng", "ㄥ"},
      {"er", "ㄦ"}, {"i", "ㄧ"}, {"u", "ㄨ"}, {"v", "ㄩ"}, {"ii", "ㄭ"}, {"iii", "十"},
      {"ve", "月"}, {"ia", "压"}, {"ian", "言"}, {"iang", "阳"}, {"iao", "要"}, {"in", "阴"},
      {"ing", "应"}, {"iong", "用"}, {"iou", "又"}, {"ong", "中"}, {"ua", "穵"}, {"uai", "外"},
      {"uan", "万"}, {"uang", "王"}, {"uei", "为"}, {"uen", "文"}, {"ueng", "瓮"}, {"uo", "我"},
      {"van", "元"}, {"vn", "云"},
      {";", ";"}, {":", ":"}, {",", ","}, {".", "."}, {"!", "!"}, {"?", "?"}, {"/", "/"},
      {"—", "—"}, {"…", "…"}, {"\"", "\""}, {"(", "("}, {")", ")"}, {"“", "“"}, {"”", "”"},
      {" ", " "}, {"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}, {"5", "5"}, {"R", "R"}};
  return table;
}

const std::unordered_set<std::u32string_view>& must_erhua() {
  static const std::unordered_set<std::u32string_view> words = {
      U"小院儿", U"胡同儿", U"范儿", U"老汉儿", U"撒欢儿", U"寻老礼儿", U"妥妥儿", U"媳妇儿", U"老头儿"};
  return words;
}

const std::unordered_set<std::u32string_view>& not_erhua() {
  static const std::unordered_set<std::u32string_view> words = {
      U"虐儿", U"为儿", U"护儿", U"瞒儿", U"救儿", U"替儿", U"有儿", U"一儿", U"我儿", U"俺儿",
      U"妻儿", U"拐儿", U"聋儿", U"乞儿", U"患儿", U"幼儿", U"孤儿", U"婴儿", U"婴幼儿", U"连体儿",
      U"脑瘫儿", U"流浪儿", U"体弱儿", U"混血儿", U"蜜雪儿", U"舫儿", U"祖儿", U"美儿", U"应采儿", U"可儿",
      U"侄儿", U"孙儿", U"侄孙儿", U"女儿", U"男儿", U"红孩儿", U"花儿", U"虫儿", U"马儿", U"鸟儿",
      U"猪儿", U"猫儿", U"狗儿", U"少儿"};
  return words;
}

// Spoken names of the letters; index 0-25 small letters, 26-51 capitals.
constexpr std::array<std::string_view, 52> kLetterNames = {
    "ɐ", "bˈi", "sˈi", "dˈi", "ˈi", "ˈɛf", "ʤˈi", "ˈAʧ", "ˈI", "ʤˈA", "kˈA", "ˈɛl", "ˈɛm",
    "ˈɛn", "ˈO", "pˈi", "kjˈu", "ˈɑɹ", "ˈɛs", "tˈi", "jˈu", "vˈi", "dˈʌbᵊlju", "ˈɛks", "wˈI", "zˈi",
    "ˈA", "bˈi", "sˈi", "dˈi", "ˈi", "ˈɛf", "ʤˈi", "ˈAʧ", "ˈI", "ʤˈA", "kˈA", "ˈɛl", "ˈɛm",
    "ˈɛn", "ˈO", "pˈi", "kjˈu", "ˈɑɹ", "ˈɛs", "tˈi", "jˈu", "vˈi", "dˈʌbᵊlju", "ˈɛks", "wˈI", "zˈi"};

bool contains(std::u32string_view set, std::u32string_view s) {
  return !s.empty() && set.find(s) != std::u32string_view::npos;
}

bool white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// The last code point of a UTF-8 text, or 0.
char32_t last_char(const std::string& s) {
  if (s.empty()) return 0;
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  std::size_t j = i;
  return utf8::next(s, j);
}

void trim_end(std::string& s) {
  while (!s.empty()) {
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    std::size_t j = i;
    if (!white(utf8::next(s, j))) return;
    s.resize(i);
  }
}

std::string trim(std::string s) {
  trim_end(s);
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = i;
    if (!white(utf8::next(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::u32string map_punctuation(std::u32string_view run) {
  std::u32string out;
  for (char32_t c : run) {
    switch (c) {
      case U'！': out += U'!'; break;
      case U'（': out += U'('; break;
      case U'）': out += U')'; break;
      case U'，': case U'、': out += U','; break;
      case U'：': out += U':'; break;
      case U'；': out += U';'; break;
      case U'？': out += U'?'; break;
      case U'。': out += U'.'; break;
      case U'«': case U'《': out += U'“'; break;
      case U'»': case U'》': out += U'”'; break;
      default: out += c;
    }
  }
  return out;
}

bool is_digit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }

bool is_word_char(char32_t c) {
  UChar32 u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || u_hasBinaryProperty(u, UCHAR_JOIN_CONTROL))
    return true;
  int t = u_charType(u);
  return t == U_NON_SPACING_MARK || t == U_ENCLOSING_MARK || t == U_COMBINING_SPACING_MARK ||
         t == U_DECIMAL_DIGIT_NUMBER || t == U_CONNECTOR_PUNCTUATION;
}

// Numbers become Chinese numerals: every run of digits with an optional fraction.
// `sources`, when given, receives the index in `text` of each character of the result.
std::u32string rewrite_numbers(std::u32string_view text, std::vector<std::size_t>* sources) {
  std::u32string out;
  std::size_t i = 0;
  auto from = [&](std::size_t src) {
    if (sources) sources->resize(out.size(), src);
  };
  while (i < text.size()) {
    if (!is_digit(text[i])) {
      out += text[i++];
      from(i - 1);
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && is_digit(text[j])) ++j;
    if (j + 1 < text.size() && text[j] == U'.' && is_digit(text[j + 1])) {
      j += 1;
      while (j < text.size() && is_digit(text[j])) ++j;
    }
    std::u32string_view match = text.substr(i, j - i);
    if (auto reading = read_number(utf8::encode(match))) out += utf8::decode(*reading);
    else out += match;
    from(i);
    i = j;
  }
  return out;
}

void append_latin(std::string& out, std::u32string_view run) {
  std::size_t i = 0;
  while (i < run.size()) {
    bool word = is_word_char(run[i]);
    std::size_t j = i + 1;
    while (j < run.size() && is_word_char(run[j]) == word) ++j;
    std::u32string_view piece = run.substr(i, j - i);
    i = j;
    char32_t c = piece[0];
    bool starts_word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '\'' || c == '_';
    if (starts_word) {
      char32_t last = last_char(out);
      if (last == '!' || last == ',' || last == '.' || last == '?') out += ' ';
      bool capitals = piece.size() <= 3 &&
                      std::all_of(piece.begin(), piece.end(), [](char32_t x) { return x >= 'A' && x <= 'Z'; });
      if (capitals) {
        for (char32_t x : piece) out += kLetterNames[26 + (x - 'A')];
      } else {
        std::u32string lower;
        for (char32_t x : piece) lower += static_cast<char32_t>(u_tolower(static_cast<UChar32>(x)));
        out += english_to_ipa(utf8::encode(lower));
      }
    } else {
      if (c == U' ' && !out.empty() && out.back() == ' ') {
        while (!piece.empty() && white(piece[0])) piece.remove_prefix(1);
      }
      out += utf8::encode(piece);
    }
  }
}

enum class RunKind { Chinese, Punctuation, Latin, None };

RunKind kind_of(char32_t c) {
  if (utf8::is_cjk(c)) return RunKind::Chinese;
  if (kPunctuationRun.find(c) != std::u32string_view::npos) return RunKind::Punctuation;
  if (c <= 0xFF) return RunKind::Latin;
  return RunKind::None;
}

struct Token {
  std::string word;
  std::string pos;
  std::string whitespace;
  std::optional<std::string> phonemes;
};

std::string symbols_of(const std::vector<std::string>& initials, const std::vector<std::string>& finals) {
  std::string joined;
  for (std::size_t i = 0; i < std::max(initials.size(), finals.size()); ++i) {
    for (const std::string* part : {i < initials.size() ? &initials[i] : nullptr,
                                    i < finals.size() ? &finals[i] : nullptr}) {
      if (part == nullptr || part->empty()) continue;
      if (!joined.empty()) joined += '_';
      joined += *part;
    }
  }
  auto replace_all = [](std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t p = 0; (p = s.find(from, p)) != std::string::npos; p += to.size())
      s.replace(p, from.size(), to);
  };
  replace_all(joined, "_eR", "_er");
  replace_all(joined, "R", "_R");
  std::string cut;
  for (char ch : joined) {
    if (ch >= '0' && ch <= '9') cut += '_';
    cut += ch;
  }
  std::string out;
  std::size_t b = 0;
  while (true) {
    std::size_t e = cut.find('_', b);
    std::string_view piece = std::string_view(cut).substr(b, e == std::string::npos ? std::string::npos : e - b);
    std::string_view sym = zh_map(piece);
    out += sym.empty() ? std::string_view("❓") : sym;
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return out;
}

}  // namespace

std::string_view zh_map(std::string_view part) {
  const auto& t = zh_table();
  auto it = t.find(part);
  return it == t.end() ? std::string_view{} : it->second;
}

Syllable split_pinyin(std::string_view syllable) {
  std::string s;
  for (std::size_t i = 0; i < syllable.size();) {
    char32_t c = utf8::next(syllable, i);
    if (c == U'ü') s += 'v';
    else utf8::append(s, c);
  }
  Syllable out;
  if (s.starts_with("zh") || s.starts_with("ch") || s.starts_with("sh")) {
    out.initial = s.substr(0, 2);
  } else if (!s.empty() && std::string_view("bcdfghjklmnpqrstxz").find(s[0]) != std::string_view::npos) {
    out.initial = s.substr(0, 1);
  }
  std::string fin = s.substr(out.initial.size());
  char tone = '5';
  if (!fin.empty() && fin.back() >= '1' && fin.back() <= '5') {
    tone = fin.back();
    fin.pop_back();
  }
  const std::string& ini = out.initial;
  if ((ini == "j" || ini == "q" || ini == "x") && fin.starts_with("u")) {
    fin = "v" + fin.substr(1);
  } else if (ini.empty()) {
    if (fin.starts_with("yu")) fin = "v" + fin.substr(2);
    else if (fin.starts_with("yi")) fin = "i" + fin.substr(2);
    else if (fin.starts_with("y")) fin = "i" + fin.substr(1);
    else if (fin.starts_with("wu")) fin = "u" + fin.substr(2);
    else if (fin.starts_with("w")) fin = "u" + fin.substr(1);
  }
  for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"iu", "iou"}, {"ui", "uei"}, {"un", "uen"}}) {
    if (auto p = fin.find(from); p != std::string::npos) fin.replace(p, from.size(), to);
  }
  if (fin == "i") {
    if (ini == "z" || ini == "c" || ini == "s") fin = "ii";
    else if (ini == "zh" || ini == "ch" || ini == "sh" || ini == "r") fin = "iii";
  }
  fin += tone;
  out.final = std::move(fin);
  return out;
}

std::string chinese_front_end(std::string_view run, std::vector<CharReading>* readings) {
  std::vector<TaggedWord> words = pre_merge(Segmenter::instance().tag(run));
  std::vector<Token> tokens;
  std::size_t offset = 0;  // of the word in the run, in characters
  for (TaggedWord& tw : words) {
    std::u32string w = utf8::decode(tw.word);
    const std::size_t word_offset = offset;
    offset += w.size();
    std::string pos = tw.pos;
    if (pos == "x" && std::all_of(w.begin(), w.end(), utf8::is_cjk)) pos = "X";
    else if (contains(kPunctuationText, w)) pos = "x";

    if (pos == "x" || pos == "eng") {
      if (std::all_of(w.begin(), w.end(), white)) {
        if (!tokens.empty()) tokens.back().whitespace += tw.word;
        continue;
      }
      Token t{tw.word, pos, "", std::nullopt};
      if (pos == "x" && contains(kPunctuationText, w)) t.phonemes = tw.word;
      tokens.push_back(std::move(t));
      continue;
    }
    if (!tokens.empty() && tokens.back().pos != "x" && tokens.back().pos != "eng" &&
        tokens.back().whitespace.empty())
      tokens.back().whitespace = "/";

    // Pinyin, from the phrase dictionary or character by character.
    std::vector<std::string> initials, finals;
    auto add = [&](std::string_view syl) {
      Syllable s = split_pinyin(syl);
      initials.push_back(std::move(s.initial));
      finals.push_back(std::move(s.final));
    };
    if (auto py = phrase_pinyin(tw.word)) {
      std::string_view text = *py;
      while (true) {
        std::size_t sp = text.find(' ');
        add(text.substr(0, sp));
        if (sp == std::string_view::npos) break;
        text.remove_prefix(sp + 1);
      }
    } else {
      for (char32_t c : w)
        if (auto p = char_pinyin(c)) add(*p);
    }

    finals = modify_tones(tw.word, pos, std::move(finals));

    // 儿
    const std::size_t n = w.size();
    if (n > 0 && w[n - 1] == U'儿' && finals.size() >= n && finals[n - 1] == "er1") finals[n - 1] = "er2";
    bool stop = (!must_erhua().contains(w) &&
                 (not_erhua().contains(w) || pos == "a" || pos == "j" || pos == "nr")) ||
                finals.size() != n;
    if (!stop && n >= 2 && w[n - 1] == U'儿' && (finals[n - 1] == "er2" || finals[n - 1] == "er5") &&
        !not_erhua().contains(std::u32string_view(w).substr(n - 2))) {
      std::string& prev = finals[n - 2];
      char prev_tone = prev.back();
      prev.pop_back();
      prev += 'R';
      prev += prev_tone;
      finals.pop_back();
      if (initials.size() == n) initials.pop_back();
    }

    if (readings) {
      for (std::size_t k = 0; k < std::min(n, finals.size()); ++k)
        readings->push_back({word_offset + k, {k < initials.size() ? initials[k] : "", finals[k]}});
    }
    tokens.push_back({tw.word, pos, "", symbols_of(initials, finals)});
  }
  std::string out;
  for (const Token& t : tokens) {
    out += t.phonemes ? *t.phonemes : std::string("❓");
    out += t.whitespace;
  }
  return out;
}

namespace {

std::string convert(std::string_view text, std::vector<CharReading>* readings) {
  std::vector<std::size_t> sources;
  std::u32string rewritten = rewrite_numbers(utf8::decode(text), readings ? &sources : nullptr);
  std::string out;
  std::size_t i = 0;
  while (i < rewritten.size()) {
    RunKind kind = kind_of(rewritten[i]);
    std::size_t j = i + 1;
    // "·" starts a punctuation run but, being Latin-1, continues a Latin one.
    while (j < rewritten.size() &&
           (kind_of(rewritten[j]) == kind || (kind == RunKind::Latin && rewritten[j] <= 0xFF)))
      ++j;
    std::u32string_view run = std::u32string_view(rewritten).substr(i, j - i);
    i = j;
    switch (kind) {
      case RunKind::Chinese: {
        if (!out.empty() && out.back() != ' ') out += ' ';
        std::vector<CharReading> local;
        out += chinese_front_end(utf8::encode(map_punctuation(run)), readings ? &local : nullptr);
        for (CharReading& r : local) readings->push_back({sources[i - run.size() + r.index], std::move(r.syllable)});
        out += ' ';
        break;
      }
      case RunKind::Punctuation:
        trim_end(out);
        out += utf8::encode(map_punctuation(run));
        out += ' ';
        break;
      case RunKind::Latin:
        append_latin(out, run);
        break;
      case RunKind::None:
        break;
    }
  }
  return trim(std::move(out));
}

}  // namespace

Result<std::string> g2p(std::string_view text) { return convert(text, nullptr); }

std::vector<CharReading> read_syllables(std::string_view text) {
  std::vector<CharReading> readings;
  (void)convert(text, &readings);
  return readings;
}

}  // namespace quire::tts::g2p
