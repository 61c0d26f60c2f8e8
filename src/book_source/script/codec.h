#pragma once
// Digests, encodings and ciphers of the script bridge, on byte strings.
#include <optional>
#include <string>
#include <string_view>

#include "runtime/app_error.h"

namespace quire::book_source::script {

// Lower-case hex MD5; the 16-digit form is digits 9-24 of the 32.
std::string md5_hex(std::string_view data);
std::string md5_hex16(std::string_view data);

// Base64 with "+/" and "=" padding; `url_safe` uses "-_", `wrap` breaks lines at 76.
std::string base64_encode(std::string_view data, bool url_safe = false, bool wrap = false);
// Accepts both alphabets, missing padding and white space; nullopt on any other byte.
std::optional<std::string> base64_decode(std::string_view text);

std::string hex_encode(std::string_view data);
std::optional<std::string> hex_decode(std::string_view hex);

// A Java-style transformation "ALG/MODE/PADDING" (or "ALG" alone: ECB, PKCS#5) with ALG
// AES (key 16, 24 or 32 bytes), DES (8) or DESede (16 or 24); MODE ECB, CBC, CFB, OFB or
// CTR; PADDING PKCS5Padding, PKCS7Padding, NoPadding or ZeroPadding.
Result<std::string> cipher(std::string_view transformation, bool encrypt, std::string_view key,
                           std::string_view iv, std::string_view data);

// A digest ("MD5", "SHA-1", "SHA-256", ...) and an HMAC ("HmacSHA256", "HmacMD5", ...),
// as raw bytes.
Result<std::string> digest(std::string_view algorithm, std::string_view data);
Result<std::string> hmac(std::string_view algorithm, std::string_view key, std::string_view data);

}  // namespace quire::book_source::script
