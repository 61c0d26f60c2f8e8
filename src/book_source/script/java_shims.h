/*
 * Gives scripts a small set of Java names written in plain JavaScript. Evaluating the text only
 * yields a function; nothing is installed until that function is called with the helpers `h`, the
 * object `g` that receives the globals, and the `java` object. A path such as `java.util.Base64`
 * then walks proxies that pkg makes once per dotted name, until the full name is found in the
 * `classes` table and its shim is returned. The import functions go the other way: nameOf finds
 * the name of a shim or package by identity, and members lists what it offers under short names.
 */
#pragma once
// The Java classes scripts build most, as small script-side shims over the bridge's
// helpers `h` (cipher, base64, charsets, HTML parsing). Compiled into a heap only when a
// script first reaches for Packages, JavaImporter, java.lang and the like. Any other Java
// class is an error naming it.
namespace quire::book_source::script {

// A new class needs an entry in `classes` under its full name. Reading an unknown name just gives
// a deeper package proxy; the error comes when that is called or constructed. importPackage keeps
// a name `g` already has, while importClass overwrites it. GZIPInputStream and InputStreamReader
// drain their input when built, so the inner stream is at its end afterwards. A byte read is
// masked with 0xff: a stored -1 comes back as 255, and -1 is left to mean the end. The encoder
// flags add up AndroidBase64 constants: 10 is URL_SAFE 8 plus NO_WRAP 2.
inline constexpr const char* kJavaShims = R"JS((function (h, g, java) {
  function unsupported(name) {
    throw new Error('\u4e0d\u652f\u6301 Java \u7c7b ' + name);
  }
  function isBytes(x) {
    return x != null && typeof x === 'object' &&
        (x instanceof Int8Array || x instanceof Uint8Array || x instanceof ArrayBuffer ||
         Array.isArray(x));
  }
  function JString(a, cs) {
    var s = isBytes(a) ? h.bytesStr(a, cs || 'UTF-8') : (a == null ? '' : String(a));
    return this instanceof JString ? Object(s) : s;
  }
  JString.valueOf = function (x) { return String(x); };
  Object.defineProperty(String.prototype, 'equals', {
    value: function (o) { return String(this) === String(o); },
    writable: true, configurable: true
  });

  function Cipher(t) { this.t = t; this.mode = 2; this.key = ''; this.iv = ''; }
  Cipher.ENCRYPT_MODE = 1;
  Cipher.DECRYPT_MODE = 2;
  Cipher.getInstance = function (t) { return new Cipher(String(t)); };
  Cipher.prototype.init = function (mode, key, iv) {
    this.mode = mode;
    this.key = key && key.getEncoded ? key.getEncoded() : key;
    this.iv = iv && iv.getIV ? iv.getIV() : (iv == null ? '' : iv);
  };
  Cipher.prototype.doFinal = function (data) {
    return h.cipher(this.t, this.mode === 1, this.key, this.iv, data);
  };
  function SecretKeySpec(key, alg) { this.k = key; this.alg = alg; }
  SecretKeySpec.prototype.getEncoded = function () { return this.k; };
  function IvParameterSpec(iv) { this.v = iv; }
  IvParameterSpec.prototype.getIV = function () { return this.v; };

  function b64text(x) { return isBytes(x) ? h.bytesStr(x, 'UTF-8') : String(x); }
  var AndroidBase64 = {
    DEFAULT: 0, NO_PADDING: 1, NO_WRAP: 2, CRLF: 4, URL_SAFE: 8, NO_CLOSE: 16,
    decode: function (x) { return h.b64dec(b64text(x)); },
    encodeToString: function (b, flags) { return h.b64enc(b, flags == null ? 0 : flags); },
    encode: function (b, flags) {
      return h.strBytes(h.b64enc(b, flags == null ? 0 : flags), 'UTF-8');
    }
  };
  function decoder() { return { decode: function (x) { return h.b64dec(b64text(x)); } }; }
  function encoder(flags) {
    return {
      encodeToString: function (b) { return h.b64enc(b, flags); },
      encode: function (b) { return h.strBytes(h.b64enc(b, flags), 'UTF-8'); }
    };
  }
  // Byte streams over whole buffers: enough for reading a compressed API body.
  function ByteArrayInputStream(bytes) { this.b = h.toBytes(bytes); this.p = 0; }
  ByteArrayInputStream.prototype.read = function (buf, off, len) {
    if (buf === undefined) return this.p < this.b.length ? (this.b[this.p++] & 0xff) : -1;
    off = off || 0;
    len = len === undefined ? buf.length - off : len;
    if (this.p >= this.b.length) return -1;
    var n = Math.min(len, this.b.length - this.p);
    for (var i = 0; i < n; i++) buf[off + i] = this.b[this.p++];
    return n;
  };
  ByteArrayInputStream.prototype.available = function () { return this.b.length - this.p; };
  ByteArrayInputStream.prototype.readAllBytes = function () {
    var r = this.b.subarray(this.p);
    this.p = this.b.length;
    return r;
  };
  ByteArrayInputStream.prototype.close = function () {};
  function rest(input) {
    if (input instanceof ByteArrayInputStream) return input.readAllBytes();
    unsupported('stream ' + String(input));
  }
  function GZIPInputStream(input) { ByteArrayInputStream.call(this, h.inflate(rest(input))); }
  GZIPInputStream.prototype = Object.create(ByteArrayInputStream.prototype);
  function InputStreamReader(input, cs) {
    this.s = h.bytesStr(rest(input), cs == null ? 'UTF-8' : String(cs));
    this.p = 0;
  }
  InputStreamReader.prototype.read = function () {
    return this.p < this.s.length ? this.s.charCodeAt(this.p++) : -1;
  };
  InputStreamReader.prototype.close = function () {};
  function BufferedReader(reader) { this.r = reader; }
  BufferedReader.prototype.readLine = function () {
    var r = this.r;
    if (r.p >= r.s.length) return null;
    var e = r.s.indexOf('\n', r.p), line;
    if (e < 0) { line = r.s.substring(r.p); r.p = r.s.length; }
    else { line = r.s.substring(r.p, e); r.p = e + 1; }
    return line.charAt(line.length - 1) === '\r' ? line.substring(0, line.length - 1) : line;
  };
  BufferedReader.prototype.read = function () { return this.r.read(); };
  BufferedReader.prototype.close = function () {};
  function ByteArrayOutputStream() { this.parts = []; this.n = 0; }
  ByteArrayOutputStream.prototype.write = function (b, off, len) {
    if (typeof b === 'number') { this.parts.push([b]); this.n++; return; }
    off = off || 0;
    len = len === undefined ? b.length - off : len;
    var a = [];
    for (var i = 0; i < len; i++) a.push(b[off + i]);
    this.parts.push(a);
    this.n += len;
  };
  ByteArrayOutputStream.prototype.toByteArray = function () {
    var out = new Int8Array(this.n), k = 0;
    for (var i = 0; i < this.parts.length; i++)
      for (var j = 0; j < this.parts[i].length; j++) out[k++] = this.parts[i][j];
    return out;
  };
  ByteArrayOutputStream.prototype.size = function () { return this.n; };
  ByteArrayOutputStream.prototype.toString = function (cs) {
    return h.bytesStr(this.toByteArray(), cs == null ? 'UTF-8' : String(cs));
  };
  ByteArrayOutputStream.prototype.close = function () {};

  var classes = {
    'java.lang.String': JString,
    'java.lang.System': { currentTimeMillis: function () { return Date.now(); } },
    'java.lang.Integer': {
      MAX_VALUE: 2147483647, MIN_VALUE: -2147483648,
      parseInt: function (s, r) { return parseInt(String(s), r || 10); },
      valueOf: function (s, r) { return parseInt(String(s), r || 10); },
      toHexString: function (n) { return (n >>> 0).toString(16); },
      toString: function (n, r) { return Number(n).toString(r || 10); }
    },
    'java.lang.Math': Math,
    'java.lang.Byte': { TYPE: 'byte' },
    'java.lang.reflect.Array': { newInstance: function (type, n) { return new Int8Array(n); } },
    'java.io.ByteArrayInputStream': ByteArrayInputStream,
    'java.io.ByteArrayOutputStream': ByteArrayOutputStream,
    'java.io.InputStreamReader': InputStreamReader,
    'java.io.BufferedReader': BufferedReader,
    'java.util.zip.GZIPInputStream': GZIPInputStream,
    'java.util.zip.InflaterInputStream': GZIPInputStream,
    'java.util.Base64': {
      getDecoder: decoder, getUrlDecoder: decoder, getMimeDecoder: decoder,
      getEncoder: function () { return encoder(2); },
      getUrlEncoder: function () { return encoder(10); }
    },
    'java.net.URLEncoder': {
      encode: function (s, cs) { return h.formEncode(String(s), cs || 'UTF-8'); }
    },
    'java.net.URLDecoder': {
      decode: function (s, cs) { return h.formDecode(String(s), cs || 'UTF-8'); }
    },
    'javax.crypto.Cipher': Cipher,
    'javax.crypto.spec.SecretKeySpec': SecretKeySpec,
    'javax.crypto.spec.IvParameterSpec': IvParameterSpec,
    'android.util.Base64': AndroidBase64,
    'org.jsoup.Jsoup': { parse: function (html) { return h.parseHtml(String(html)); } }
  };
  var packages = {};
  function nameOf(x) {
    for (var n in packages) if (packages[n] === x) return n;
    for (var c in classes) if (classes[c] === x) return c;
    return null;
  }
  function pkg(name) {
    if (packages[name]) return packages[name];
    var target = function () { unsupported(name); };
    var p = new Proxy(target, {
      get: function (t, k) {
        if (typeof k !== 'string') return undefined;
        if (k === 'toString' || k === 'valueOf')
          return function () { return '[JavaPackage ' + name + ']'; };
        var full = name ? name + '.' + k : k;
        if (Object.prototype.hasOwnProperty.call(classes, full)) return classes[full];
        return pkg(full);
      },
      set: function () { return false; }
    });
    packages[name] = p;
    return p;
  }
  function members(x) {
    var out = {}, n = nameOf(x);
    if (n === null) return out;
    if (Object.prototype.hasOwnProperty.call(classes, n)) {
      out[n.substring(n.lastIndexOf('.') + 1)] = x;
      return out;
    }
    for (var c in classes) {
      var dot = c.lastIndexOf('.');
      if (c.substring(0, dot) === n) out[c.substring(dot + 1)] = classes[c];
    }
    return out;
  }
  function JavaImporter() {
    var o = {};
    for (var i = 0; i < arguments.length; i++) {
      var m = members(arguments[i]);
      for (var k in m) o[k] = m[k];
    }
    return o;
  }
  function importInto(x) {
    var m = members(x);
    for (var k in m) if (!(k in g)) g[k] = m[k];
  }
  function define(o, k, v) {
    Object.defineProperty(o, k, { value: v, writable: true, configurable: true });
  }
  define(g, 'Packages', pkg(''));
  define(g, 'JavaImporter', JavaImporter);
  define(g, 'importPackage', function () {
    for (var i = 0; i < arguments.length; i++) importInto(arguments[i]);
  });
  define(g, 'importClass', function () {
    for (var i = 0; i < arguments.length; i++) {
      var m = members(arguments[i]);
      for (var k in m) g[k] = m[k];
    }
  });
  ['javax', 'org', 'android', 'com'].forEach(function (n) { define(g, n, pkg(n)); });
  ['lang', 'util', 'net', 'io', 'nio', 'security', 'math', 'text', 'time'].forEach(function (n) {
    define(java, n, pkg('java.' + n));
  });
}))JS";

}  // namespace quire::book_source::script
