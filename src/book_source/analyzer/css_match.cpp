// Selector lists matched against elements of a parsed page.
#include "book_source/analyzer/css.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <re2/re2.h>

#include "book_source/analyzer/html.h"
#include "text/utf8.h"

namespace quire::book_source::css {

// Solves a*n + b = position for a whole n of at least 0. For 2n+1 and position 5, diff is 4, 4 % 2
// is 0 and 4 / 2 is 2, so it matches. For -n+3, position 2 gives -1 / -1 = 1 and matches, while
// position 4 gives 1 / -1 = -1 and does not.
bool AnPlusB::matches(int64_t position) const {
  int64_t diff = position - b;
  // A zero step leaves one position, b itself, and has to be handled before the remainder below
  // divides by a.
  if (a == 0) return diff == 0;
  if (diff % a != 0) return false;
  // The quotient is n, so its sign rejects positions on the wrong side of b: 2n+5 at position 3
  // divides evenly but gives n = -1.
  return diff / a >= 0;
}

namespace {

using detail::ascii_lower;
using html::iequals;
using html::is_space;

// Form controls and other element states as the page's markup sets them.
namespace forms {

// Reads the element member of the node's union, so the caller must already know that the node is
// an element. The namespace test keeps an SVG or MathML element from passing as the HTML one with
// the same tag.
bool is_html(const GumboNode* e, GumboTag tag) {
  return e->v.element.tag_namespace == GUMBO_NAMESPACE_HTML && e->v.element.tag == tag;
}

// Tests presence alone, which is how HTML reads boolean attributes: disabled="false" still counts
// as disabled.
bool has(const GumboNode* e, const char* name) {
  return html::attribute(e, name) != nullptr;
}

// Attributes whose values HTML compares ignoring ASCII case.
bool value_ignores_case(std::string_view name) {
  // The lookup below compares exactly, so the name has to arrive in lower case. The attribute case
  // of match_simple passes Simple::name, which is kept in that form.
  static const std::string_view names[] = {
      "accept",     "accept-charset", "align",     "alink",    "axis",     "bgcolor", "charset",
      "checked",    "clear",          "codetype",  "color",    "compact",  "declare", "defer",
      "dir",        "direction",      "disabled",  "enctype",  "face",     "frame",   "hreflang",
      "http-equiv", "lang",           "language",  "link",     "media",    "method",  "multiple",
      "nohref",     "noresize",       "noshade",   "nowrap",   "readonly", "rel",     "rev",
      "rules",      "scope",          "scrolling", "selected", "shape",    "target",  "text",
      "type",       "valign",         "valuetype", "vlink"};
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The input's type, lower case; a missing or unknown type is "text".
std::string input_type(const GumboNode* e) {
  static const std::string_view types[] = {
      "hidden", "text",  "search",         "tel",    "url",   "email", "password", "date",  "month",
      "week",   "time",  "datetime-local", "number", "range", "color", "checkbox", "radio", "file",
      "submit", "image", "reset",          "button"};
  // The result is one of the listed types in lower case: type="RADIO" gives "radio", while a
  // missing type or type="foo" gives "text". Tests for "text" therefore also cover inputs with a
  // misspelled type.
  const char* type = html::attribute(e, "type");
  if (type == nullptr) return "text";
  std::string t = ascii_lower(type);
  return std::find(std::begin(types), std::end(types), t) != std::end(types) ? t : "text";
}

// The types are compared with the normalized result of input_type, so callers must list them in
// lower case. Elements other than HTML inputs fail before their type attribute is read.
bool is_input(const GumboNode* e, std::initializer_list<std::string_view> types) {
  if (!is_html(e, GUMBO_TAG_INPUT)) return false;
  std::string t = input_type(e);
  return std::find(types.begin(), types.end(), t) != types.end();
}

// Names the elements to which :enabled and :disabled apply. Both pseudo-classes ask this first, so
// a div matches neither of them, whatever attributes it carries.
bool can_be_disabled(const GumboNode* e) {
  if (e->v.element.tag_namespace != GUMBO_NAMESPACE_HTML) return false;
  switch (e->v.element.tag) {
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_OPTGROUP:
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_FIELDSET:
      return true;
    default:
      return false;
  }
}

// Inside a disabled fieldset, outside that fieldset's first legend.
bool in_disabled_fieldset(const GumboNode* e) {
  // Holds the node just below p on the path up from e. When p is a fieldset, this is the direct
  // child through which e is reached, and it can be compared with the legend.
  const GumboNode* child = e;
  for (const GumboNode* p = e->parent; p != nullptr && html::is_element(p); p = p->parent) {
    if (is_html(p, GUMBO_TAG_FIELDSET) && has(p, "disabled")) {
      const GumboNode* legend = nullptr;
      const GumboVector& kids = p->v.element.children;
      // Stops at the first legend among the direct children; controls inside a second legend are
      // disabled like the rest of the fieldset.
      for (unsigned i = 0; i < kids.length && legend == nullptr; ++i) {
        auto* k = static_cast<const GumboNode*>(kids.data[i]);
        if (html::is_element(k) && is_html(k, GUMBO_TAG_LEGEND)) legend = k;
      }
      // With no legend found this is true for every child. When e does lie in the first legend,
      // the climb goes on, because a disabled fieldset further out can still disable it.
      if (child != legend) return true;
    }
    child = p;
  }
  return false;
}

// Looks at the tag without its namespace, so callers make sure first that the element is an HTML
// one. Options and optgroups do not consult fieldsets: an option takes the state of its direct
// optgroup parent, and the other controls take that of the fieldsets around them.
bool is_disabled(const GumboNode* e) {
  switch (e->v.element.tag) {
    case GUMBO_TAG_OPTGROUP:
      return has(e, "disabled");
    case GUMBO_TAG_OPTION: {
      const GumboNode* p = e->parent;
      return has(e, "disabled") || (p != nullptr && html::is_element(p) &&
                                    is_html(p, GUMBO_TAG_OPTGROUP) && has(p, "disabled"));
    }
    default:
      return has(e, "disabled") || in_disabled_fieldset(e);
  }
}

// Decides which controls :required and :optional apply to. Input types left out, such as "hidden",
// "range" or "submit", match neither pseudo-class even when they carry the attribute.
bool takes_required(const GumboNode* e) {
  if (is_html(e, GUMBO_TAG_SELECT) || is_html(e, GUMBO_TAG_TEXTAREA)) return true;
  return is_input(e, {"text", "search", "url", "tel", "email", "password", "date", "month", "week",
                      "time", "datetime-local", "number", "checkbox", "radio", "file"});
}

// Lists the input types whose value a user types or picks as text, a date or a number. Checkboxes,
// radios and files are absent, although takes_required has them, so is_read_write is false for
// them.
bool takes_readonly(const GumboNode* e) {
  return is_input(e, {"text", "search", "url", "tel", "email", "password", "date", "month", "week",
                      "time", "datetime-local", "number"});
}

// Editable through contenteditable on the element or the nearest ancestor that sets it.
bool is_editable(const GumboNode* e) {
  for (const GumboNode* n = e; n != nullptr && html::is_element(n); n = n->parent) {
    const char* v = html::attribute(n, "contenteditable");
    if (v == nullptr) continue;
    std::string state = ascii_lower(v);
    // An attribute present without a value means the same as "true".
    if (state.empty() || state == "true" || state == "plaintext-only") return true;
    // An explicit "false" ends the search, so it shields its subtree from an editable ancestor. A
    // value that is not recognized, such as "inherit", falls through to the parent instead.
    if (state == "false") return false;
  }
  return false;
}

// Inputs and textareas are judged by their own type, readonly attribute and disabled state, so an
// editable ancestor does not make a readonly input match. Other HTML elements depend on
// contenteditable alone. Since :read-only is the plain negation of this, an ordinary paragraph
// matches :read-only.
bool is_read_write(const GumboNode* e) {
  if (is_html(e, GUMBO_TAG_INPUT)) {
    return takes_readonly(e) && !has(e, "readonly") && !is_disabled(e);
  }
  if (is_html(e, GUMBO_TAG_TEXTAREA)) return !has(e, "readonly") && !is_disabled(e);
  return e->v.element.tag_namespace == GUMBO_NAMESPACE_HTML && is_editable(e);
}

// On a static page a control shows its placeholder when the markup gives it no value: a textarea
// holds its value as text content, an input in its value attribute. The list is shorter than that
// of takes_readonly, since date and time inputs have no placeholder.
bool shows_placeholder(const GumboNode* e) {
  if (!has(e, "placeholder")) return false;
  if (is_html(e, GUMBO_TAG_TEXTAREA)) return html::text_content(e).empty();
  if (!is_input(e, {"text", "search", "url", "tel", "email", "password", "number"})) {
    return false;
  }
  const char* value = html::attribute(e, "value");
  return value == nullptr || *value == '\0';
}

bool is_submit_button(const GumboNode* e) {
  if (is_html(e, GUMBO_TAG_BUTTON)) {
    const char* type = html::attribute(e, "type");
    // A button without a type submits its form, and so does one with an unknown type, because the
    // test below excludes just "reset" and "button".
    std::string t = type != nullptr ? ascii_lower(type) : "submit";
    return t != "reset" && t != "button";
  }
  return is_input(e, {"submit", "image"});
}

// The states that depend on other elements of the page: radio groups, the option a select
// shows, and the default button of each form. Found in one pass over the page.
class PageState {
 public:
  // Works in three steps whose order matters: index the ids, record groups, options and buttons in
  // document order, then settle the radios. A radio's state is known only after the last member of
  // its group has been seen.
  explicit PageState(const GumboNode* document) {
    std::vector<const GumboNode*> all = html::elements_in_order(document);
    for (const GumboNode* e : all) {
      const char* id = html::attribute(e, "id");
      // emplace keeps the entry already there, so a duplicated id stands for its first element.
      // The index must be complete before the next loop, since a form attribute may name a form
      // that comes later in the page.
      if (id != nullptr) ids_.emplace(id, e);
    }
    std::unordered_map<std::string, const GumboNode*> checked_radio;
    for (const GumboNode* e : all) {
      if (is_input(e, {"radio"})) {
        std::string group = radio_group(e);
        groups_[e] = group;
        // Creates a null entry even when this radio is not checked, so that a group with nothing
        // checked can be told apart in the last loop. With radios A, B and C of which A and C
        // carry checked, the entry ends as C.
        auto& last = checked_radio[group];
        if (has(e, "checked")) last = e;
      } else if (is_html(e, GUMBO_TAG_SELECT)) {
        choose_options(e);
      } else if (is_submit_button(e)) {
        const GumboNode* form = form_owner(e);
        // The elements come in document order and emplace does not overwrite, so the first submit
        // button of a form stays its default button.
        if (form != nullptr) default_buttons_.emplace(form, e);
      }
    }
    // Exactly one radio of a group with a checked member enters checked_. In a group with none,
    // every radio enters unchecked_groups_, which is what :indeterminate reports.
    for (auto& [radio, group] : groups_) {
      const GumboNode* checked = checked_radio[group];
      if (checked == radio) checked_.insert(radio);
      if (checked == nullptr) unchecked_groups_.insert(radio);
    }
  }

  // Checkboxes follow their own attribute, while radios and options use the outcome of the
  // constructor's pass. The other input types are not put into checked_ and so come out false. An
  // option outside a select has no control to choose it, so its selected attribute decides.
  bool checked(const GumboNode* e) const {
    if (is_input(e, {"checkbox"})) return has(e, "checked");
    if (is_html(e, GUMBO_TAG_INPUT) || is_html(e, GUMBO_TAG_OPTION)) {
      return checked_.contains(e) ||
             (is_html(e, GUMBO_TAG_OPTION) && !in_select_.contains(e) && has(e, "selected"));
    }
    return false;
  }

  // A progress bar is indeterminate when it has no value attribute. Otherwise this is true just
  // for radios whose group has nothing checked; a checkbox gets that state from scripts, which a
  // static page does not run.
  bool indeterminate(const GumboNode* e) const {
    if (is_html(e, GUMBO_TAG_PROGRESS)) return !has(e, "value");
    return unchecked_groups_.contains(e);
  }

  // Reads the attributes as written, unlike checked(): if two radios of a group both carry
  // checked, both are defaults but only the later one is checked.
  bool is_default(const GumboNode* e) const {
    if (is_input(e, {"checkbox", "radio"})) return has(e, "checked");
    if (is_html(e, GUMBO_TAG_OPTION)) return has(e, "selected");
    if (!is_submit_button(e)) return false;
    const GumboNode* form = form_owner(e);
    // The form may be null here; no button is stored under a null key, so the lookup then finds
    // nothing.
    auto it = default_buttons_.find(form);
    return it != default_buttons_.end() && it->second == e;
  }

 private:
  std::unordered_map<std::string, const GumboNode*> ids_;  // first element of each id
  std::unordered_map<const GumboNode*, std::string> groups_;
  std::unordered_set<const GumboNode*> checked_;           // radios and options
  std::unordered_set<const GumboNode*> unchecked_groups_;  // radios of groups none checks
  std::unordered_set<const GumboNode*> in_select_;         // options a select lists
  std::unordered_map<const GumboNode*, const GumboNode*> default_buttons_;

  const GumboNode* form_owner(const GumboNode* e) const {
    // A form attribute overrides the ancestors entirely. If it names no element, or one that is
    // not a form, the control has no owner, even inside another form.
    if (const char* id = html::attribute(e, "form")) {
      auto it = ids_.find(id);
      return it != ids_.end() && is_html(it->second, GUMBO_TAG_FORM) ? it->second : nullptr;
    }
    for (const GumboNode* p = e->parent; p != nullptr && html::is_element(p); p = p->parent) {
      if (is_html(p, GUMBO_TAG_FORM)) return p;
    }
    return nullptr;
  }

  // Radios share a group by form and name; one without a name is a group of its own.
  std::string radio_group(const GumboNode* e) const {
    const char* name = html::attribute(e, "name");
    // The element's own address serves as the key. It holds no slash, so it cannot equal a key
    // built from a form and a name below.
    if (name == nullptr || *name == '\0') return fmt::format("{}", static_cast<const void*>(e));
    // The form's address comes first so that equal names in two forms stay apart. Radios outside a
    // form share the null address and are grouped by name.
    return fmt::format("{}/{}", static_cast<const void*>(form_owner(e)), name);
  }

  // A select that shows one option shows the last one marked selected, or else its first
  // option that is not disabled; a list box shows every option marked selected.
  void choose_options(const GumboNode* select) {
    std::vector<const GumboNode*> options;
    // The lambda receives itself as an argument so that it can recurse. It goes down one level at
    // most: an optgroup is entered when its parent is the select, so options of nested optgroups
    // are not collected.
    auto take = [&](const GumboNode* parent, auto& self) -> void {
      const GumboVector& kids = parent->v.element.children;
      for (unsigned i = 0; i < kids.length; ++i) {
        auto* k = static_cast<const GumboNode*>(kids.data[i]);
        if (!html::is_element(k)) continue;
        if (is_html(k, GUMBO_TAG_OPTION)) options.push_back(k);
        if (is_html(k, GUMBO_TAG_OPTGROUP) && parent == select) self(k, self);
      }
    };
    take(select, take);
    in_select_.insert(options.begin(), options.end());
    const char* size_text = html::attribute(select, "size");
    int64_t size = 0;
    if (size_text != nullptr) {
      // Parsing accepts leading digits and ignores what follows, so "4px" gives 4. Text that does
      // not start with a number, or a number that overflows, counts as no size.
      auto r = std::from_chars(size_text, size_text + std::strlen(size_text), size);
      if (r.ec != std::errc()) size = 0;
    }
    if (has(select, "multiple") || size > 1) {
      for (const GumboNode* o : options) {
        if (has(o, "selected")) checked_.insert(o);
      }
      return;
    }
    const GumboNode* chosen = nullptr;
    for (const GumboNode* o : options) {
      // No break here: a later selected option replaces an earlier one, since a select that shows
      // a single option keeps the last.
      if (has(o, "selected")) chosen = o;
    }
    // Runs when no option is marked selected. If all of them are disabled, nothing is chosen and
    // the select contributes no checked option.
    for (size_t i = 0; chosen == nullptr && i < options.size(); ++i) {
      if (!is_disabled(options[i])) chosen = options[i];
    }
    if (chosen != nullptr) checked_.insert(chosen);
  }
};

}  // namespace forms

// Gives null at the top of the tree, where the parent is the document node or missing, so climbing
// loops end there without touching a node that is not an element.
const GumboNode* parent_element(const GumboNode* e) {
  const GumboNode* p = e->parent;
  return p != nullptr && html::is_element(p) ? p : nullptr;
}

struct SiblingInfo {
  int64_t index = 0;       // among element siblings, from 1
  int64_t from_end = 0;    // from the last sibling, from 1
  int64_t type_index = 0;  // among siblings of the same type
  int64_t type_from_end = 0;
};

// Holds the caches for matching one selector list against one page. Matching runs from right to
// left: match_list tries each selector, match_complex and match_from step through its compounds,
// and match_simple may call match_list again for nested lists. The caches are keyed by the
// addresses of selector parts and nodes, so neither the selector nor the tree may change or move
// while a Context is in use.
class Context {
 public:
  // Tells whether compounds [0, idx] match with compound idx placed on e. For "div p > a" and an a
  // element, idx starts at 2, then asks about the parent with idx 1, then about the ancestors with
  // idx 0. The rightmost compound bypasses the memo; the earlier ones are stored, as many elements
  // can lead to the same ancestor or sibling.
  bool match_complex(const Complex& c, size_t idx, const GumboNode* e) {
    if (idx + 1 == c.compounds.size()) return match_from(c, idx, e);
    auto key = Key{&c, idx, e};
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    bool result = match_from(c, idx, e);
    memo_.emplace(key, result);
    return result;
  }

  // Starts each selector at its last compound, which is the one that must fall on e. A Complex
  // must have at least one compound, or the subtraction would wrap around. An empty list matches
  // nothing.
  bool match_list(const std::vector<Complex>& list, const GumboNode* e) {
    for (const Complex& c : list) {
      if (match_complex(c, c.compounds.size() - 1, e)) return true;
    }
    return false;
  }

 private:
  struct Key {
    const Complex* c;
    size_t idx;
    const GumboNode* e;
    bool operator==(const Key&) const = default;
  };
  // Mixes in all three fields that operator== compares; a field added to Key should enter here
  // too, or keys that differ in it alone will collide.
  struct KeyHash {
    size_t operator()(const Key& k) const {
      size_t h = std::hash<const void*>()(k.c);
      h ^= std::hash<const void*>()(k.e) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
      h ^= k.idx + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
      return h;
    }
  };
  std::unordered_map<Key, bool, KeyHash> memo_;
  // Whether the node or one of its ancestors (up_memo_) or earlier siblings (left_memo_)
  // matches: each node is looked at once per compound, however long the chain.
  std::unordered_map<Key, bool, KeyHash> up_memo_;
  std::unordered_map<Key, bool, KeyHash> left_memo_;

  // Skips text and other nodes that are not elements, because sibling combinators see elements
  // only. The parent's child list is read, so e needs a parent.
  static const GumboNode* previous_element(const GumboNode* e) {
    const GumboVector& kids = html::children(e->parent);
    for (unsigned i = e->index_within_parent; i-- > 0;) {
      auto* k = static_cast<const GumboNode*>(kids.data[i]);
      if (html::is_element(k)) return k;
    }
    return nullptr;
  }

  // Whether `start` or a node reached from it by `step` matches compounds [0, idx].
  bool any_before(const Complex& c, size_t idx, const GumboNode* start,
                  const GumboNode* (*step)(const GumboNode*),
                  std::unordered_map<Key, bool, KeyHash>& chain_memo) {
    // Collects the nodes whose answer is not known yet. An entry in chain_memo covers a node and
    // everything beyond it along step, which is why the walk can stop at the first entry found.
    // Ancestors and siblings need separate maps, since the same key asks a different question in
    // each.
    std::vector<const GumboNode*> path;
    bool result = false;
    for (const GumboNode* p = start; p != nullptr; p = step(p)) {
      if (auto it = chain_memo.find(Key{&c, idx, p}); it != chain_memo.end()) {
        result = it->second;
        break;
      }
      path.push_back(p);
    }
    // From the far end back to `start`: once one node matches, every later one sees it.
    for (size_t i = path.size(); i-- > 0;) {
      // Once result is true the call is skipped, yet the entry below is still written for the
      // nodes nearer to start. If the chain is p, div, body and only div matches, body stores
      // false, and div and p store true.
      result = result || match_complex(c, idx, path[i]);
      chain_memo.emplace(Key{&c, idx, path[i]}, result);
    }
    return result;
  }
  std::unordered_map<const GumboNode*, SiblingInfo> siblings_;

  // :has().

  struct RelativeKey {
    // The anchor belongs to the key because the same element can satisfy the selector from one
    // anchor and fail from another.
    const Relative* r;
    size_t idx;
    const GumboNode* e;
    const GumboNode* anchor;
    bool operator==(const RelativeKey&) const = default;
  };
  struct RelativeKeyHash {
    size_t operator()(const RelativeKey& k) const {
      // Each Relative holds its own Complex, so the address of that member identifies the Relative
      // and KeyHash can be reused.
      size_t h = KeyHash()(Key{&k.r->complex, k.idx, k.e});
      return h ^ (std::hash<const void*>()(k.anchor) + 0x9e3779b97f4a7c15ULL + (h << 6));
    }
  };
  std::unordered_map<RelativeKey, bool, RelativeKeyHash> relative_memo_;
  // Whether an element below the node (contains_) or after it among its siblings (later_)
  // matches a compound: each node is looked at once per compound.
  struct CompoundKey {
    const Compound* c;
    const GumboNode* e;
    bool operator==(const CompoundKey&) const = default;
  };
  struct CompoundKeyHash {
    size_t operator()(const CompoundKey& k) const {
      size_t h = std::hash<const void*>()(k.c);
      return h ^ (std::hash<const void*>()(k.e) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
  };
  std::unordered_map<CompoundKey, bool, CompoundKeyHash> contains_;
  std::unordered_map<CompoundKey, bool, CompoundKeyHash> later_;

  // Mirror of previous_element; it too reads the parent's child list, so callers check that a
  // parent exists before they start from an anchor.
  static const GumboNode* next_element(const GumboNode* e) {
    const GumboVector& kids = html::children(e->parent);
    for (unsigned i = e->index_within_parent + 1; i < kids.length; ++i) {
      auto* k = static_cast<const GumboNode*>(kids.data[i]);
      if (html::is_element(k)) return k;
    }
    return nullptr;
  }

  static std::vector<const GumboNode*> child_elements(const GumboNode* e) {
    std::vector<const GumboNode*> out;
    const GumboVector& kids = html::children(e);
    for (unsigned i = 0; i < kids.length; ++i) {
      auto* k = static_cast<const GumboNode*>(kids.data[i]);
      if (html::is_element(k)) out.push_back(k);
    }
    return out;
  }

  // Whether an element below `top` matches the compound, filled in for the whole subtree
  // after the children, without recursion.
  bool subtree_contains(const Compound& compound, const GumboNode* top) {
    CompoundKey top_key{&compound, top};
    if (auto it = contains_.find(top_key); it != contains_.end()) return it->second;
    // Each node is visited twice: the first visit pushes its children, the second combines their
    // answers. An explicit stack keeps a deeply nested page from exhausting the call stack.
    std::vector<std::pair<const GumboNode*, bool>> stack{{top, false}};
    while (!stack.empty()) {
      // Copies the pair on purpose: the pushes below can reallocate the stack, which would leave a
      // reference dangling.
      auto [n, expanded] = stack.back();
      CompoundKey key{&compound, n};
      // The node may have been settled by an earlier call that started lower in the tree, so its
      // whole subtree is skipped.
      if (contains_.contains(key)) {
        stack.pop_back();
        continue;
      }
      std::vector<const GumboNode*> kids = child_elements(n);
      if (!expanded) {
        stack.back().second = true;
        for (const GumboNode* k : kids) stack.emplace_back(k, false);
        continue;
      }
      stack.pop_back();
      bool found = false;
      for (const GumboNode* k : kids) {
        // The lookup with at() relies on the children having been finished before their parent is
        // seen for the second time. A child counts if it matches itself or contains a match; the
        // top node is not tested against the compound.
        found = found || match_compound(compound, k) || contains_.at(CompoundKey{&compound, k});
      }
      contains_.emplace(key, found);
    }
    return contains_.at(top_key);
  }

  bool later_sibling_matches(const Compound& compound, const GumboNode* e) {
    // Uses the same scheme as any_before, going forward. An entry of later_ covers the node it is
    // stored under together with the siblings after it, so the walk starts at the sibling after e
    // and stores nothing for e itself.
    std::vector<const GumboNode*> path;
    bool result = false;
    for (const GumboNode* n = next_element(e); n != nullptr; n = next_element(n)) {
      if (auto it = later_.find(CompoundKey{&compound, n}); it != later_.end()) {
        result = it->second;
        break;
      }
      path.push_back(n);
    }
    for (size_t i = path.size(); i-- > 0;) {
      result = result || match_compound(compound, path[i]);
      later_.emplace(CompoundKey{&compound, path[i]}, result);
    }
    return result;
  }

  // Checks the leading combinator of a :has() selector, the step from the anchor to the element of
  // compound 0. For "> a b" it is called with the a element and asks whether its parent is the
  // anchor.
  static bool related(Combinator lead, const GumboNode* anchor, const GumboNode* e) {
    switch (lead) {
      case Combinator::Child:
        return e->parent == anchor;
      case Combinator::Descendant:
        for (const GumboNode* p = e->parent; p != nullptr; p = p->parent) {
          if (p == anchor) return true;
        }
        return false;
      case Combinator::NextSibling:
        return previous_element(e) == anchor;
      case Combinator::SubsequentSibling:
        // Both nodes must share a parent before their indexes can be compared; the index counts
        // all child nodes, which does not disturb the order.
        return e->parent == anchor->parent && e->index_within_parent > anchor->index_within_parent;
    }
    return false;
  }

  // Whether `e` matches compounds [0, idx] of the relative selector, with the element of
  // compound 0 placed from `anchor` as the selector's leading combinator says.
  bool anchored(const Relative& r, size_t idx, const GumboNode* e, const GumboNode* anchor) {
    // Matches right to left like match_from, but carries the anchor along. For :has(> a b), a
    // candidate b is tested at idx 1, its ancestors below the anchor are tried as a at idx 0, and
    // related then demands that a is a child of the anchor.
    RelativeKey key{&r, idx, e, anchor};
    if (auto it = relative_memo_.find(key); it != relative_memo_.end()) return it->second;
    const Complex& c = r.complex;
    bool result = false;
    if (match_compound(c.compounds[idx], e)) {
      if (idx == 0) {
        result = related(r.lead, anchor, e);
      } else {
        switch (c.combinators[idx - 1]) {
          case Combinator::Child: {
            const GumboNode* p = parent_element(e);
            // The anchor itself may not stand for a compound, so the step fails when it would land
            // on it. The same bound ends the loops of the other combinators.
            result = p != nullptr && p != anchor && anchored(r, idx - 1, p, anchor);
            break;
          }
          case Combinator::Descendant:
            for (const GumboNode* p = parent_element(e); p != nullptr && p != anchor && !result;
                 p = parent_element(p)) {
              result = anchored(r, idx - 1, p, anchor);
            }
            break;
          case Combinator::NextSibling: {
            const GumboNode* prev = previous_element(e);
            result = prev != nullptr && prev != anchor && anchored(r, idx - 1, prev, anchor);
            break;
          }
          case Combinator::SubsequentSibling:
            for (const GumboNode* prev = previous_element(e);
                 prev != nullptr && prev != anchor && !result; prev = previous_element(prev)) {
              result = anchored(r, idx - 1, prev, anchor);
            }
            break;
        }
      }
    }
    relative_memo_.emplace(key, result);
    return result;
  }

  // A selector of one compound is answered directly or through caches that do not depend on the
  // anchor, so many anchors share the work. Longer selectors need the anchor in each step and go
  // through anchored for every candidate.
  bool has(const Relative& r, const GumboNode* anchor) {
    const Complex& c = r.complex;
    if (c.compounds.size() == 1) {
      const Compound& only = c.compounds[0];
      switch (r.lead) {
        case Combinator::Child:
          return std::ranges::any_of(child_elements(anchor),
                                     [&](const GumboNode* k) { return match_compound(only, k); });
        case Combinator::Descendant:
          return subtree_contains(only, anchor);
        case Combinator::NextSibling: {
          // An anchor without a parent has no siblings, and next_element could not read a child
          // list for it.
          const GumboNode* next = anchor->parent != nullptr ? next_element(anchor) : nullptr;
          return next != nullptr && match_compound(only, next);
        }
        case Combinator::SubsequentSibling:
          return anchor->parent != nullptr && later_sibling_matches(only, anchor);
      }
    }
    // Candidates for the last compound: the anchor's descendants, or its later siblings and
    // theirs.
    std::vector<const GumboNode*> roots;
    if (r.lead == Combinator::Child || r.lead == Combinator::Descendant) {
      roots = child_elements(anchor);
    } else if (anchor->parent != nullptr) {
      // Later siblings are gathered for both sibling combinators. For "+ a b" this offers more
      // candidates than can match, and related drops those whose a does not directly follow the
      // anchor.
      for (const GumboNode* n = next_element(anchor); n != nullptr; n = next_element(n)) {
        roots.push_back(n);
      }
    }
    for (const GumboNode* root : roots) {
      for (const GumboNode* e : html::elements_in_order(root)) {
        // The candidate stands for the last compound; anchored works back from there to the
        // anchor.
        if (anchored(r, c.compounds.size() - 1, e, anchor)) return true;
      }
    }
    return false;
  }

  // :lang().

  bool pragma_searched_ = false;
  std::optional<std::string> pragma_language_;

  static const GumboNode* document_of(const GumboNode* e) {
    while (e->parent != nullptr) e = e->parent;
    return e;
  }

  // The language a meta http-equiv="content-language" sets for the page (the last one
  // that names one language).
  const std::optional<std::string>& pragma_language(const GumboNode* e) {
    if (pragma_searched_) return pragma_language_;
    // Set before the search so that a page without such a meta element is not scanned again for
    // each element asked about.
    pragma_searched_ = true;
    for (const GumboNode* m : html::elements_in_order(document_of(e))) {
      if (!forms::is_html(m, GUMBO_TAG_META)) continue;
      const char* equiv = html::attribute(m, "http-equiv");
      const char* content = html::attribute(m, "content");
      if (equiv == nullptr || content == nullptr || !iequals(equiv, "content-language")) continue;
      std::string_view v = content;
      // A value that lists several languages does not tell which one the page is in, so it is
      // passed over and an earlier usable one stays in force.
      if (v.find(',') != std::string_view::npos) continue;
      size_t start = 0;
      while (start < v.size() && is_space(v[start])) ++start;
      size_t end = start;
      while (end < v.size() && !is_space(v[end])) ++end;
      // Takes the first word of the value: "  en GB" gives "en". A blank value leaves the language
      // found so far unchanged.
      if (end > start) pragma_language_ = std::string(v.substr(start, end - start));
    }
    return pragma_language_;
  }

  // The element's language: xml:lang or lang on it or the nearest ancestor with one.
  std::optional<std::string> language(const GumboNode* e) {
    for (const GumboNode* n = e; n != nullptr && html::is_element(n); n = n->parent) {
      // The XML attribute is tried first, so it wins over a plain lang on the same element. An
      // empty value also ends the climb: the language is then known to be unspecified, and
      // range_matches rejects the empty tag.
      if (auto* a = find_attribute(n, "lang", {Namespace::Kind::Exact, GUMBO_ATTR_NAMESPACE_XML})) {
        return a->value;
      }
      if (auto* a = find_attribute(n, "lang", {Namespace::Kind::None})) return a->value;
    }
    return pragma_language(e);
  }

  static std::vector<std::string> subtags(std::string_view s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
      size_t dash = s.find('-', start);
      // When no dash is left, the count wraps to a huge number and substr cuts it at the end of
      // the string, which yields the last subtag. Lower case on both sides makes the comparison
      // ignore case.
      out.push_back(ascii_lower(s.substr(start, dash - start)));
      if (dash == std::string_view::npos) return out;
      start = dash + 1;
    }
  }

  // Extended filtering of language tags: "*" stands for any subtag, and subtags of the
  // tag that the range does not name may come between those it does, up to a singleton.
  static bool range_matches(std::string_view range, std::string_view tag) {
    if (range.empty() || tag.empty()) return false;
    std::vector<std::string> r = subtags(range);
    std::vector<std::string> t = subtags(tag);
    // The first subtag must match in place; skipping is allowed only after it.
    if (r[0] != "*" && r[0] != t[0]) return false;
    size_t ri = 1;
    size_t ti = 1;
    // The loop ends with the range, so whatever remains of the tag is accepted: "en" matches
    // "en-US". The range "zh-TW" matches "zh-Hant-TW" by skipping "hant", but not "zh-x-TW",
    // because the one-letter "x" stops the search.
    while (ri < r.size()) {
      if (r[ri] == "*") {
        ++ri;
      } else if (ti >= t.size()) {
        return false;
      } else if (r[ri] == t[ti]) {
        ++ri;
        ++ti;
      } else if (t[ti].size() == 1) {
        return false;
      } else {
        ++ti;
      }
    }
    return true;
  }

  // An element whose language is not set anywhere matches no range, not even "*".
  bool lang_matches(const std::vector<std::string>& ranges, const GumboNode* e) {
    std::optional<std::string> lang = language(e);
    if (!lang) return false;
    return std::ranges::any_of(ranges,
                               [&](const std::string& r) { return range_matches(r, *lang); });
  }

  // Form states.

  std::unique_ptr<forms::PageState> page_state_;
  // The element from which form_state finds the page. It must be set before form_state is called;
  // match_simple does so in each case that needs the page's state.
  const GumboNode* state_element_ = nullptr;

  const forms::PageState& form_state() {
    // Built on first use, because it scans the whole page and few selectors need it. It is then
    // kept for the life of the Context, which therefore must not be used on elements of two pages.
    if (!page_state_) page_state_ = std::make_unique<forms::PageState>(document_of(state_element_));
    return *page_state_;
  }

  static const GumboVector& sibling_vector(const GumboNode* e) { return html::children(e->parent); }

  // Fills the positions of all siblings at once, so a parent's children are counted in one go. For
  // the children li, p, li, the second li gets index 3, from_end 1, type_index 2 and type_from_end
  // 1. The returned reference stays valid, since later insertions into an unordered_map do not
  // move its elements.
  const SiblingInfo& sibling_info(const GumboNode* e) {
    if (auto it = siblings_.find(e); it != siblings_.end()) return it->second;
    const GumboVector& kids = sibling_vector(e);
    std::vector<const GumboNode*> elems;
    for (unsigned i = 0; i < kids.length; ++i) {
      auto* k = static_cast<const GumboNode*>(kids.data[i]);
      if (html::is_element(k)) elems.push_back(k);
    }
    // Counts per type: key by tag and namespace, plus the name for unknown tags.
    std::unordered_map<std::string, int64_t> seen;
    auto type_key = [](const GumboNode* k) {
      const GumboElement& x = k->v.element;
      std::string key =
          fmt::format("{}:{}", static_cast<int>(x.tag), static_cast<int>(x.tag_namespace));
      // All unknown tags share one enum value; without the name, custom elements such as x-a and
      // x-b would count as the same type.
      if (x.tag == GUMBO_TAG_UNKNOWN) key += ascii_lower(html::tag_name(k));
      return key;
    };
    std::vector<std::string> keys;
    keys.reserve(elems.size());
    for (size_t i = 0; i < elems.size(); ++i) {
      keys.push_back(type_key(elems[i]));
      SiblingInfo& info = siblings_[elems[i]];
      info.index = static_cast<int64_t>(i) + 1;
      info.from_end = static_cast<int64_t>(elems.size() - i);
      info.type_index = ++seen[keys.back()];
    }
    std::unordered_map<std::string, int64_t> seen_back;
    // Counting from the end needs a second pass in reverse; the saved keys spare building them
    // again.
    for (size_t i = elems.size(); i-- > 0;) {
      siblings_[elems[i]].type_from_end = ++seen_back[keys[i]];
    }
    return siblings_[e];
  }

  // Positions among the siblings matching one "of S" list, counted once per parent.
  struct FilteredSiblings {
    int64_t count = 0;
    std::unordered_map<const GumboNode*, int64_t> position;  // from 1
  };
  std::unordered_map<Key, FilteredSiblings, KeyHash> filtered_;

  // Position among siblings matching `of`, counted from the start or the end; 0 when `e`
  // itself does not match `of`.
  int64_t filtered_position(const GumboNode* e, const std::vector<Complex>& of, bool from_end) {
    // Also guarantees that the lookup with at() below succeeds, since the group holds exactly the
    // siblings for which this test is true.
    if (!match_list(of, e)) return 0;
    // Borrows Key with the parent in place of the element and the address of the list's first
    // selector, so the siblings share one group. That address exists because an empty list would
    // have failed the test above.
    Key key{of.data(), 0, e->parent};
    auto it = filtered_.find(key);
    if (it == filtered_.end()) {
      FilteredSiblings group;
      const GumboVector& kids = sibling_vector(e);
      for (unsigned i = 0; i < kids.length; ++i) {
        auto* k = static_cast<const GumboNode*>(kids.data[i]);
        if (html::is_element(k) && match_list(of, k)) group.position.emplace(k, ++group.count);
      }
      it = filtered_.emplace(key, std::move(group)).first;
    }
    int64_t mine = it->second.position.at(e);
    // With 5 matching siblings, the second from the start is 5 - 2 + 1 = 4th from the end.
    return from_end ? it->second.count - mine + 1 : mine;
  }

  // Tests compound idx on e itself, then lets the combinator to its left choose where compounds
  // [0, idx - 1] may end. Child and next-sibling steps have one candidate and go to match_complex;
  // the other two have a chain of them and go to any_before.
  bool match_from(const Complex& c, size_t idx, const GumboNode* e) {
    if (!match_compound(c.compounds[idx], e)) return false;
    if (idx == 0) return true;
    switch (c.combinators[idx - 1]) {
      case Combinator::Child: {
        const GumboNode* p = parent_element(e);
        return p != nullptr && match_complex(c, idx - 1, p);
      }
      case Combinator::Descendant:
        // Without a parent element the walk has no nodes and the result is false.
        return any_before(c, idx - 1, parent_element(e), parent_element, up_memo_);
      case Combinator::NextSibling: {
        const GumboNode* prev = previous_element(e);
        return prev != nullptr && match_complex(c, idx - 1, prev);
      }
      case Combinator::SubsequentSibling:
        return any_before(c, idx - 1, previous_element(e), previous_element, left_memo_);
    }
    return false;
  }

  // All simple selectors must hold on the same element; the first that fails ends the test. A
  // compound with no simple selectors would match every element.
  bool match_compound(const Compound& compound, const GumboNode* e) {
    for (const Simple& s : compound.simples) {
      if (!match_simple(s, e)) return false;
    }
    return true;
  }

  // Compares one attribute value with the selector's; ignore_case applies to all the operators
  // that compare text, but not to Regex, whose expression carries its own case setting.
  static bool attr_value_matches(const Simple& s, std::string_view v, bool ignore_case) {
    auto eq = [&](std::string_view a, std::string_view b) {
      return ignore_case ? iequals(a, b) : a == b;
    };
    std::string_view want = s.value;
    switch (s.op) {
      case AttrOp::Exists:
        return true;
      case AttrOp::Equals:
        return eq(v, want);
      case AttrOp::Includes: {
        // A word of the value is never empty and holds no white space, so a wanted string that
        // breaks either rule cannot match.
        if (want.empty()) return false;
        for (char ch : want) {
          if (is_space(ch)) return false;
        }
        size_t i = 0;
        while (i < v.size()) {
          while (i < v.size() && is_space(v[i])) ++i;
          size_t j = i;
          while (j < v.size() && !is_space(v[j])) ++j;
          if (j > i && eq(v.substr(i, j - i), want)) return true;
          i = j;
        }
        return false;
      }
      case AttrOp::DashMatch:
        // Accepts the value itself or the value followed by a dash: "en" matches "en" and "en-US"
        // but not "english", where the character at index 2 is "g".
        return eq(v, want) || (v.size() > want.size() && v[want.size()] == '-' &&
                               eq(v.substr(0, want.size()), want));
      case AttrOp::Prefix:
        // An empty string would be a prefix of everything, so it is made to match nothing here and
        // in the suffix and substring cases. Equals has no such rule: an empty wanted string
        // matches an empty value.
        return !want.empty() && v.size() >= want.size() && eq(v.substr(0, want.size()), want);
      case AttrOp::Suffix:
        return !want.empty() && v.size() >= want.size() &&
               eq(v.substr(v.size() - want.size()), want);
      case AttrOp::Regex:
        // A missing expression gives false. PartialMatch searches anywhere in the value, so an
        // expression must anchor itself to cover the whole.
        return s.regex && RE2::PartialMatch(re2::StringPiece(v.data(), v.size()), *s.regex);
      case AttrOp::Substring: {
        // The length test lets the loop below take substrings of the full wanted length at each
        // start.
        if (want.empty() || v.size() < want.size()) return false;
        for (size_t i = 0; i + want.size() <= v.size(); ++i) {
          if (eq(v.substr(i, want.size()), want)) return true;
        }
        return false;
      }
    }
    return false;
  }

  // The first attribute of that name in a namespace `ns` accepts.
  static const GumboAttribute* find_attribute(const GumboNode* e, std::string_view lower_name,
                                              const Namespace& ns) {
    const GumboVector& attrs = e->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
      auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
      // Several attributes can share a local name in different namespaces, so a namespace that
      // does not fit moves on to the next attribute rather than ending the search.
      if (!iequals(a->name, lower_name)) continue;
      bool in_ns =
          ns.kind == Namespace::Kind::Any ||
          (ns.kind == Namespace::Kind::None && a->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE) ||
          (ns.kind == Namespace::Kind::Exact && a->attr_namespace == ns.value);
      if (in_ns) return a;
    }
    return nullptr;
  }

  static bool element_in(const Namespace& ns, const GumboNode* e) {
    switch (ns.kind) {
      case Namespace::Kind::Any:
        return true;
      case Namespace::Kind::None:
        return false;  // every element of a page has one
      case Namespace::Kind::Exact:
        return e->v.element.tag_namespace == ns.value;
    }
    return false;
  }

  // Tests one simple selector. The first switch answers the kinds that need no sibling position;
  // the others leave it through default, and the second switch works from the counts of
  // sibling_info.
  bool match_simple(const Simple& s, const GumboNode* e) {
    using K = Simple::Kind;
    switch (s.kind) {
      case K::Universal:
        return element_in(s.ns, e);
      case K::Type:
        if (!element_in(s.ns, e)) return false;
        if (s.tag != GUMBO_TAG_UNKNOWN) return e->v.element.tag == s.tag;
        // Tags unknown to gumbo share one enum value, so they are told apart by name, ignoring
        // case.
        return e->v.element.tag == GUMBO_TAG_UNKNOWN && iequals(html::tag_name(e), s.name);
      case K::Id: {
        const char* id = html::attribute(e, "id");
        // Ids and class names are compared with their case, unlike the names of elements and
        // attributes.
        return id != nullptr && s.name == id;
      }
      case K::Class: {
        const char* cls = html::attribute(e, "class");
        if (cls == nullptr) return false;
        std::string_view v = cls;
        size_t i = 0;
        while (i < v.size()) {
          while (i < v.size() && is_space(v[i])) ++i;
          size_t j = i;
          while (j < v.size() && !is_space(v[j])) ++j;
          // Compares whole words of the attribute, so .btn does not match class="btn-large".
          if (j > i && v.substr(i, j - i) == s.name) return true;
          i = j;
        }
        return false;
      }
      case K::Attribute: {
        const GumboAttribute* a = find_attribute(e, s.name, s.ns);
        if (a == nullptr) return false;
        // An explicit flag decides first. Without one, the rule by name holds for plain attributes
        // of HTML elements: [type=radio] matches type="RADIO" on an input, but the same attribute
        // on an SVG element is compared exactly.
        bool ignore_case =
            s.value_case == AttrCase::Insensitive ||
            (s.value_case == AttrCase::ByName &&
             e->v.element.tag_namespace == GUMBO_NAMESPACE_HTML &&
             a->attr_namespace == GUMBO_ATTR_NAMESPACE_NONE && forms::value_ignores_case(s.name));
        return attr_value_matches(s, a->value, ignore_case);
      }
      case K::Has:
        return std::ranges::any_of(s.relative, [&](const Relative& r) { return has(r, e); });
      case K::AnyLink:
        return (forms::is_html(e, GUMBO_TAG_A) || forms::is_html(e, GUMBO_TAG_AREA)) &&
               html::attribute(e, "href") != nullptr;
      case K::Lang:
        return lang_matches(s.ranges, e);
      case K::Enabled:
        return forms::can_be_disabled(e) && !forms::is_disabled(e);
      case K::Disabled:
        return forms::can_be_disabled(e) && forms::is_disabled(e);
      case K::Checked:
        state_element_ = e;
        return form_state().checked(e);
      case K::Indeterminate:
        state_element_ = e;
        return form_state().indeterminate(e);
      case K::Default:
        state_element_ = e;
        return form_state().is_default(e);
      case K::Required:
        return forms::takes_required(e) && html::attribute(e, "required") != nullptr;
      case K::Optional:
        return forms::takes_required(e) && html::attribute(e, "required") == nullptr;
      case K::ReadWrite:
        return forms::is_read_write(e);
      case K::ReadOnly:
        return !forms::is_read_write(e);
      case K::PlaceholderShown:
        return forms::shows_placeholder(e);
      case K::Never:
        return false;
      case K::Root:
        // The parent must be the document node, so the top element of a detached subtree is not a
        // root.
        return e->parent != nullptr && e->parent->type == GUMBO_NODE_DOCUMENT;
      case K::Empty: {
        const GumboVector& kids = e->v.element.children;
        for (unsigned i = 0; i < kids.length; ++i) {
          auto* k = static_cast<const GumboNode*>(kids.data[i]);
          // Just these two kinds of children make an element non-empty; others are passed over.
          if (html::is_element(k) || html::is_text(k)) return false;
        }
        return true;
      }
      case K::Contains:
      case K::ContainsOwn: {
        std::string t =
            ascii_lower(s.kind == K::Contains ? html::text_content(e) : html::own_text(e));
        // Only the page's text is lowered here, so s.value must already be in lower case for a
        // match to be found.
        return t.find(s.value) != std::string::npos;
      }
      case K::MatchesText:
      case K::MatchesOwn: {
        std::string t = s.kind == K::MatchesText ? html::text_content(e) : html::own_text(e);
        return s.regex && RE2::PartialMatch(t, *s.regex);
      }
      case K::Not:
        return !match_list(s.list, e);
      case K::Is:
        return match_list(s.list, e);
      default:
        break;
    }
    // The kinds below count positions in the parent's child list, so a node without a parent
    // matches none of them.
    if (e->parent == nullptr) return false;
    const SiblingInfo& info = sibling_info(e);
    switch (s.kind) {
      case K::IndexLess:
        // SiblingInfo counts from 1 and these indexes count from 0, hence the subtraction: :lt(2)
        // accepts the siblings with index 1 and 2.
        return info.index - 1 < s.index;
      case K::IndexGreater:
        return info.index - 1 > s.index;
      case K::IndexEquals:
        return info.index - 1 == s.index;
      case K::FirstChild:
        return info.index == 1;
      case K::LastChild:
        return info.from_end == 1;
      case K::OnlyChild:
        return info.index == 1 && info.from_end == 1;
      case K::FirstOfType:
        return info.type_index == 1;
      case K::LastOfType:
        return info.type_from_end == 1;
      case K::OnlyOfType:
        return info.type_index == 1 && info.type_from_end == 1;
      case K::NthChild:
      case K::NthLastChild: {
        bool from_end = s.kind == K::NthLastChild;
        int64_t position = s.list.empty() ? (from_end ? info.from_end : info.index)
                                          : filtered_position(e, s.list, from_end);
        // The position is 0 when e fails the "of" list. It must be ruled out before the formula is
        // asked, since 2n accepts 0 with n = 0.
        return position > 0 && s.nth.matches(position);
      }
      case K::NthOfType:
        return s.nth.matches(info.type_index);
      case K::NthLastOfType:
        return s.nth.matches(info.type_from_end);
      default:
        return false;
    }
  }
};

}  // namespace

// Null and nodes that are not elements do not match. The Context lives for this one call, so
// nothing cached is shared between calls; to test many elements of a page, select is the cheaper
// way.
bool Selector::matches(const GumboNode* element) const {
  if (element == nullptr || !html::is_element(element)) return false;
  Context context;
  return context.match_list(list_, element);
}

std::vector<const GumboNode*> Selector::select(const GumboNode* scope) const {
  std::vector<const GumboNode*> out;
  // One Context serves the whole walk, so answers about common ancestors, siblings and the page's
  // form state are computed once and reused for later elements.
  Context context;
  for (const GumboNode* e : html::elements_in_order(scope)) {
    // An element is added once even if several selectors of the list match it, because match_list
    // stops at the first.
    if (context.match_list(list_, e)) out.push_back(e);
  }
  return out;
}

}  // namespace quire::book_source::css
