/*
 * Converts byte strings to and from Base64 and hex, and runs digests, HMACs and AES or DES ciphers
 * through OpenSSL. The functions keep no state between calls. `digest` and `hmac` look their
 * algorithm up in one shared table after normalising its name, while `cipher` splits its
 * transformation, settles key, IV and padding, and only then hands the data to OpenSSL. Decoders
 * report bad input as nullopt; the cipher, digest and HMAC functions return an error with a
 * message for the user.
 */
#include "book_source/script/codec.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace quire::book_source::script {
namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  // The cast matters: toupper is undefined for negative values, which bytes above 0x7F can be as
  // plain char.
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// "SHA-256", "sha256", "SHA256" → "SHA256"; "SHA-1"/"SHA1"/"SHA" → "SHA1".
std::string digest_name(std::string_view algorithm) {
  std::string n;
  for (char c : upper(algorithm))
    if (c != '-' && c != '_') n += c;
  if (n == "SHA") n = "SHA1";
  return n;
}

// Gives nullptr for a name outside the list, such as "SHA-512/256", which keeps its slash and
// matches nothing. The returned pointers belong to OpenSSL and are not freed.
const EVP_MD* find_digest(std::string_view algorithm) {
  std::string n = digest_name(algorithm);
  if (n == "MD5") return EVP_md5();
  if (n == "SHA1") return EVP_sha1();
  if (n == "SHA224") return EVP_sha224();
  if (n == "SHA256") return EVP_sha256();
  if (n == "SHA384") return EVP_sha384();
  if (n == "SHA512") return EVP_sha512();
  return nullptr;
}

}  // namespace

std::string md5_hex(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
  return hex_encode({reinterpret_cast<const char*>(out), len});
}

std::string md5_hex16(std::string_view data) {
  return md5_hex(data).substr(8, 16);
}

std::string base64_encode(std::string_view data, bool url_safe, bool wrap) {
  static constexpr char std_alpha[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr char url_alpha[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const char* a = url_safe ? url_alpha : std_alpha;
  std::string out;
  // Four characters for each started group of three bytes, plus a line feed for every 57 bytes,
  // which fill one line of 76.
  out.reserve((data.size() + 2) / 3 * 4 + data.size() / 57 + 1);
  std::size_t line = 0;
  auto put = [&](char c) {
    // The break is written before the 77th character, not after the 76th, so a line that is
    // exactly full does not get a second line feed from the closing one below.
    if (wrap && line == 76) {
      out += '\n';
      line = 0;
    }
    out += c;
    ++line;
  };
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes make 24 bits, cut into four indexes of six. "Man" is 0x4D616E, giving 19, 22, 5
    // and 46, so "TWFu".
    unsigned v = (static_cast<unsigned char>(data[i]) << 16) |
                 (static_cast<unsigned char>(data[i + 1]) << 8) |
                 static_cast<unsigned char>(data[i + 2]);
    put(a[v >> 18]);
    put(a[(v >> 12) & 63]);
    put(a[(v >> 6) & 63]);
    put(a[v & 63]);
  }
  std::size_t rest = data.size() - i;
  if (rest) {
    // One or two bytes are left, padded with zero bits: "M" gives "TQ==" and "Ma" gives "TWE=".
    unsigned v = static_cast<unsigned char>(data[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
    put(a[v >> 18]);
    put(a[(v >> 12) & 63]);
    put(rest == 2 ? a[(v >> 6) & 63] : '=');
    put('=');
  }
  if (wrap && !out.empty()) out += '\n';
  return out;
}

// Collects six bits per character and emits a byte whenever eight are present. Bits left over at
// the end are dropped, so "TQ" without padding still gives "M". The number of "=" signs is not
// checked, but only white space or more "=" may follow the first.
std::optional<std::string> base64_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  unsigned acc = 0;
  int bits = 0;
  bool padding = false;
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+' || c == '-') {
      v = 62;
    } else if (c == '/' || c == '_') {
      v = 63;
    } else if (c == '=') {
      padding = true;
      continue;
    } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      continue;
    } else {
      return std::nullopt;
    }
    if (padding) return std::nullopt;  // data after the padding
    // Old bits run off the top of `acc`, which is harmless: it is unsigned, and at most the lowest
    // 12 bits are still needed.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

std::string hex_encode(std::string_view data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  // Reading as unsigned char keeps both table indexes within 0 to 15.
  for (unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Takes digits of either case. An odd length or any other byte, white space included, gives
// nullopt; empty input gives an empty string.
std::optional<std::string> hex_decode(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int h = nibble(hex[i]), l = nibble(hex[i + 1]);
    if (h < 0 || l < 0) return std::nullopt;
    out += static_cast<char>(h << 4 | l);
  }
  return out;
}

Result<std::string> cipher(std::string_view transformation, bool encrypt, std::string_view key,
                           std::string_view iv, std::string_view data) {
  std::string t = upper(transformation);
  // Defaults for the parts a transformation leaves out.
  std::array<std::string, 3> part{"", "ECB", "PKCS5PADDING"};
  {
    std::size_t at = 0;
    for (int i = 0; i < 3; ++i) {
      std::size_t slash = t.find('/', at);
      std::string p = t.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
      // An empty mode or padding keeps its default, so "AES//NoPadding" runs in ECB. An empty
      // algorithm is stored and ends as unsupported.
      if (!p.empty() || i == 0) part[i] = p;
      if (slash == std::string::npos) break;
      at = slash + 1;
    }
  }
  const std::string& alg = part[0];
  const std::string& mode = part[1];
  const std::string& pad = part[2];
  auto unsupported = [&] {
    return fail(AppError::message("不支持的加密方式 " + std::string(transformation)));
  };
  std::string k(key);
  const EVP_CIPHER* c = nullptr;
  std::size_t block = 16;
  if (alg == "AES") {
    int bitsz = static_cast<int>(k.size()) * 8;
    // The key length alone selects the AES variant, so it must match exactly: 16 bytes give 128
    // bits, 24 give 192, 32 give 256.
    if (bitsz != 128 && bitsz != 192 && bitsz != 256)
      return fail(AppError::message("AES 密钥长度不对（" + std::to_string(k.size()) + " 字节）"));
    auto pick = [&](const EVP_CIPHER* a, const EVP_CIPHER* b, const EVP_CIPHER* d) {
      return bitsz == 128 ? a : bitsz == 192 ? b : d;
    };
    // A mode that matches none of these leaves `c` null, which is reported as unsupported further
    // down. The same holds for CTR in the DES branch.
    if (mode == "ECB") c = pick(EVP_aes_128_ecb(), EVP_aes_192_ecb(), EVP_aes_256_ecb());
    if (mode == "CBC") c = pick(EVP_aes_128_cbc(), EVP_aes_192_cbc(), EVP_aes_256_cbc());
    if (mode == "CFB") c = pick(EVP_aes_128_cfb128(), EVP_aes_192_cfb128(), EVP_aes_256_cfb128());
    if (mode == "OFB") c = pick(EVP_aes_128_ofb(), EVP_aes_192_ofb(), EVP_aes_256_ofb());
    if (mode == "CTR") c = pick(EVP_aes_128_ctr(), EVP_aes_192_ctr(), EVP_aes_256_ctr());
  } else if (alg == "DES" || alg == "DESEDE" || alg == "TRIPLEDES" || alg == "3DES") {
    block = 8;
    // Single DES is three-key DES with the key three times (the outer two cancel out),
    // which the default provider still has.
    if (alg == "DES") {
      if (k.size() < 8) return fail(AppError::message("DES 密钥长度不对"));
      // Bytes of a DES key after the eighth are ignored.
      k = k.substr(0, 8);
      k = k + k + k;
    } else if (k.size() == 16) {
      // Two-key form: the first 8 bytes serve again as the third key.
      k += k.substr(0, 8);
    } else if (k.size() < 24) {
      return fail(AppError::message("DESede 密钥长度不对"));
    }
    // Cuts a longer DESede key to the 24 bytes the cipher reads; the other forms already have that
    // length.
    k.resize(24);
    if (mode == "ECB") c = EVP_des_ede3_ecb();
    if (mode == "CBC") c = EVP_des_ede3_cbc();
    if (mode == "CFB") c = EVP_des_ede3_cfb64();
    if (mode == "OFB") c = EVP_des_ede3_ofb();
  }
  if (!c) return unsupported();
  bool pkcs = pad == "PKCS5PADDING" || pad == "PKCS7PADDING";
  bool zero = pad == "ZEROPADDING";
  if (!pkcs && !zero && pad != "NOPADDING") return unsupported();
  // These modes work on data of any length, so neither padding nor the block-length check applies
  // to them.
  bool stream = mode == "CFB" || mode == "OFB" || mode == "CTR";
  std::string ivs(iv);
  if (mode != "ECB") {
    // OpenSSL gets the IV as a bare pointer without a length, so its size must be checked here: 16
    // bytes for AES, 8 for the DES family. ECB ignores the IV.
    if (ivs.size() != block)
      return fail(AppError::message("IV 长度不对（" + std::to_string(ivs.size()) + " 字节，要 " +
                                    std::to_string(block) + "）"));
  }
  std::string in(data);
  if (!stream && !pkcs) {
    // Only a partial last block is filled: for AES 20 bytes grow to 32, while 32 bytes stay 32.
    if (encrypt && zero && in.size() % block) in.append(block - in.size() % block, '\0');
    if (in.size() % block) return fail(AppError::message("数据长度不是分组长度的整数倍"));
  }
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  auto bytes = [](const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
  };
  if (!ctx || EVP_CipherInit_ex(ctx.get(), c, nullptr, bytes(k),
                                mode == "ECB" ? nullptr : bytes(ivs), encrypt ? 1 : 0) != 1)
    return fail(AppError::message("加密初始化失败"));
  // OpenSSL pads by default, so this must be switched off for zero padding and no padding. PKCS#5
  // and PKCS#7 are handled alike.
  EVP_CIPHER_CTX_set_padding(ctx.get(), pkcs && !stream ? 1 : 0);
  // The extra block is room for PKCS padding, which adds a whole block to data that already fits:
  // 16 bytes of AES input become 32.
  std::string out(in.size() + block, '\0');
  int n1 = 0, n2 = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  // Final writes behind what Update produced, hence `o + n1`. When decrypting with PKCS padding it
  // also checks that padding, which is where a wrong key usually shows.
  if (EVP_CipherUpdate(ctx.get(), o, &n1, bytes(in), static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1)
    return fail(AppError::message(encrypt ? "加密失败" : "解密失败（密钥或填充不对）"));
  out.resize(static_cast<std::size_t>(n1 + n2));
  // Zero padding does not record its length, so every trailing zero byte goes, including those
  // that belonged to the data.
  if (!encrypt && zero) {
    while (!out.empty() && out.back() == '\0') out.pop_back();
  }
  return out;
}

Result<std::string> digest(std::string_view algorithm, std::string_view data) {
  const EVP_MD* md = find_digest(algorithm);
  if (!md) return fail(AppError::message("不支持的摘要算法 " + std::string(algorithm)));
  // Sized for OpenSSL's largest digest; `len` receives the real length, 32 for SHA-256.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1)
    return fail(AppError::message("摘要失败"));
  return std::string(reinterpret_cast<const char*>(out), len);
}

Result<std::string> hmac(std::string_view algorithm, std::string_view key, std::string_view data) {
  std::string a = upper(algorithm);
  // The prefix is optional. "Hmac-SHA-256" becomes "-SHA-256" here, and the lookup then drops the
  // hyphens.
  if (a.starts_with("HMAC")) a = a.substr(4);
  const EVP_MD* md = find_digest(a);
  if (!md) return fail(AppError::message("不支持的 HMAC 算法 " + std::string(algorithm)));
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(md, key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len))
    return fail(AppError::message("HMAC 失败"));
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace quire::book_source::script
