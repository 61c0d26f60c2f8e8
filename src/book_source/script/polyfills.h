/*
 * JavaScript text, held as one C++ constant, that adds missing array, string and object functions
 * to a script engine. A small helper installs each function only where the target object has no
 * property of that name, so functions the engine already provides win. The text is a bare function
 * expression: evaluating it gives a function, and nothing is installed until that function is
 * called. Order matters inside it, because some entries are built from ones defined earlier.
 */
#pragma once
// Library functions newer than the engine that book-source scripts call, written in the
// engine's own language. Run once when a heap is set up.
namespace quire::book_source::script {

// Properties are defined without an enumerable flag, so a for-in loop over an array does not list
// them. trimLeft and trimRight read SP.trimStart and SP.trimEnd at definition time and must stay
// below them. includes finds NaN because sameValueZero treats two NaN as equal. Negative positions
// count from the end: on five items, fill(v, -2) starts at index 3. Padding repeats and then cuts:
// 'x'.padStart(4, 'ab') gives 'abax'. The text must not contain the raw string's closing
// delimiter.
inline constexpr const char* kPolyfills = R"JS((function () {
  function define(o, name, f) {
    if (!Object.prototype.hasOwnProperty.call(o, name))
      Object.defineProperty(o, name, { value: f, writable: true, configurable: true });
  }
  function sameValueZero(a, b) { return a === b || (a !== a && b !== b); }
  var AP = Array.prototype, SP = String.prototype;
  define(AP, 'includes', function (x, from) {
    var n = this.length >>> 0, i = from | 0;
    if (i < 0) i = Math.max(n + i, 0);
    for (; i < n; i++) if (sameValueZero(this[i], x)) return true;
    return false;
  });
  define(AP, 'find', function (f, self) {
    for (var i = 0, n = this.length >>> 0; i < n; i++)
      if (f.call(self, this[i], i, this)) return this[i];
    return undefined;
  });
  define(AP, 'findIndex', function (f, self) {
    for (var i = 0, n = this.length >>> 0; i < n; i++)
      if (f.call(self, this[i], i, this)) return i;
    return -1;
  });
  define(AP, 'fill', function (v, start, end) {
    var n = this.length >>> 0, i = start | 0, e = end === undefined ? n : end | 0;
    if (i < 0) i = Math.max(n + i, 0);
    if (e < 0) e = Math.max(n + e, 0);
    for (; i < Math.min(e, n); i++) this[i] = v;
    return this;
  });
  define(AP, 'flat', function (depth) {
    var d = depth === undefined ? 1 : depth | 0, out = [];
    (function walk(a, level) {
      for (var i = 0; i < a.length; i++) {
        if (Array.isArray(a[i]) && level < d) walk(a[i], level + 1);
        else if (i in a) out.push(a[i]);
      }
    })(this, 0);
    return out;
  });
  define(AP, 'flatMap', function (f, self) { return AP.map.call(this, f, self).flat(); });
  define(Array, 'from', function (x, f, self) {
    var out = [];
    if (x == null) throw new TypeError('Array.from of ' + x);
    var a = typeof x === 'string' ? x.split('') : Object(x);
    for (var i = 0, n = a.length >>> 0; i < n; i++)
      out.push(f ? f.call(self, a[i], i) : a[i]);
    return out;
  });
  define(Array, 'of', function () { return AP.slice.call(arguments); });
  function pad(s, n, fill, atStart) {
    s = String(s);
    fill = fill === undefined ? ' ' : String(fill);
    if (s.length >= n || fill === '') return s;
    var p = '';
    while (p.length < n - s.length) p += fill;
    p = p.substring(0, n - s.length);
    return atStart ? p + s : s + p;
  }
  define(SP, 'padStart', function (n, f) { return pad(this, n, f, true); });
  define(SP, 'padEnd', function (n, f) { return pad(this, n, f, false); });
  define(SP, 'trimStart', function () { return String(this).replace(/^\s+/, ''); });
  define(SP, 'trimEnd', function () { return String(this).replace(/\s+$/, ''); });
  define(SP, 'trimLeft', SP.trimStart);
  define(SP, 'trimRight', SP.trimEnd);
  define(SP, 'replaceAll', function (a, b) {
    if (a instanceof RegExp) return String(this).replace(a, b);
    return String(this).split(String(a)).join(typeof b === 'function' ? b(String(a)) : b);
  });
  define(Object, 'values', function (o) {
    return Object.keys(o).map(function (k) { return o[k]; });
  });
  define(Object, 'entries', function (o) {
    return Object.keys(o).map(function (k) { return [k, o[k]]; });
  });
  define(Object, 'fromEntries', function (list) {
    var o = {};
    for (var i = 0; i < list.length; i++) o[list[i][0]] = list[i][1];
    return o;
  });
}))JS";

}  // namespace quire::book_source::script
