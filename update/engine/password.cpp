#include "update/engine/password.h"

#include <openssl/evp.h>

#include <charconv>
#include <cstdint>
#include <stdexcept>

#include "update/engine/text.h"

namespace halvor::update {

namespace {

bool isDecimal(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDecimal(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// A pending run read as a number: decimal digits, or '$' and hexadecimal digits; any other
// run, and a value beyond the 32-bit signed range, counts as 0. Gives the low 8 bits.
char pendingByte(const std::string& run) {
  int64_t value = 0;
  const char* begin = run.data();
  const char* end = run.data() + run.size();
  int base = 10;
  if (!run.empty() && run[0] == '$') {
    ++begin;
    base = 16;
  }
  if (begin == end) return 0;
  for (const char* p = begin; p < end; ++p)
    if (base == 10 ? !isDecimal(*p) : !isHex(*p)) return 0;
  auto [ptr, ec] = std::from_chars(begin, end, value, base);
  if (ec != std::errc() || ptr != end || value > INT32_MAX) return 0;
  return static_cast<char>(value & 0xFF);
}

}  // namespace

std::string DecodeCharLiteral(std::string_view text) {
  std::string out;
  std::string pending;
  bool inside = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!inside) {
      if (c == '#' || c == '\'') {
        if (!pending.empty()) {
          out += pendingByte(pending);
          pending.clear();
        }
        if (c == '\'') inside = true;
      } else if (c == '$' || isHex(c)) {
        pending += c;
      }
    } else if (c == '\'') {
      out += pending;
      // A doubled quote: one quote, and the next quote reopens the run.
      if (i + 1 < text.size() && text[i + 1] == '\'') out += '\'';
      pending.clear();
      inside = false;
    } else {
      pending += c;
    }
  }
  if (!inside && !pending.empty()) out += pendingByte(pending);
  return out;
}

const std::string& userPasswordKey() {
  static const std::string key = utf8ToGbk("8表单Kp");
  return key;
}

std::string UnscrambleUserPassword(std::string_view stored) {
  std::string b = DecodeCharLiteral(stored);
  const std::string& key = userPasswordKey();
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(b[i] ^ key[i % key.size()]);
  if (b == kPasswordSalt) return {};
  return trimmed(b);
}

std::string apiPassDigest(std::string_view plainPassword) {
  std::string input = std::string(kPasswordSalt) + std::string(plainPassword);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr) != 1 || length != 16)
    throw std::runtime_error("MD5 digest failed");
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0xF];
  }
  return hex;
}

void migrateUserPasswords(TargetSession& target) {
  ResultSet users =
      target.query("SELECT UserId,PassWord,ApiPass FROM Sys_User WHERE LTRIM(RTRIM(ISNULL(ApiPass,'')))=''");
  for (size_t i = 0; i < users.rows.size(); ++i) {
    // Stored texts are GBK in the business application; the digest is over those bytes.
    // A password holding a character outside GBK has no such bytes: that user keeps an
    // empty ApiPass (and is tried again next time) rather than holding every other
    // user, and the database's version, back.
    std::string stored;
    try {
      stored = utf8ToGbk(users.at(i, "PassWord").asText());
    } catch (const std::runtime_error&) {
      target.observer().warning("用户" + users.at(i, "UserId").asText() +
                                "的密码含有GBK编码以外的字符,未能生成ApiPass,已跳过该用户！");
      continue;
    }
    std::string digest = apiPassDigest(UnscrambleUserPassword(stored));
    target.execute("UPDATE Sys_User SET ApiPass=:ApiPass WHERE UserId=:UserId",
                   {{"ApiPass", digest}, {"UserId", users.at(i, "UserId")}});
  }
}

}  // namespace halvor::update
