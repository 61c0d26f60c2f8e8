#pragma once
// The Java classes scripts build most, as small script-side shims over the bridge's
// helpers `h` (cipher, base64, charsets, HTML parsing). Compiled into a heap only when a
// script first reaches for Packages, JavaImporter, java.lang and the like. Any other Java
// class is an error naming it.
namespace quire::book_source::script {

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
