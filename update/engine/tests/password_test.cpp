// Character-literal decoding, user password unscrambling and the ApiPass digest.
#include <gtest/gtest.h>

#include "update/engine/password.h"
#include "update/engine/text.h"

namespace halvor::update {
namespace {

TEST(DecodeCharLiteral, Cases) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"#65#66", "AB"},
      {"#$41'bc'", "Abc"},
      {"'it''s'", "it's"},
      {"''''", "'"},
      {"#A", std::string(1, '\0')},       // hex letters without '$' count as 0
      {"'abc", ""},                       // a run left open is dropped
      {"", ""},
      {"#321", std::string(1, '\x41')},   // low 8 bits
      {"#$", std::string(1, '\0')},       // a lone '$'
      {"#1$2", std::string(1, '\0')},     // '$' not in front
      {"#4294967361", std::string(1, '\0')},  // beyond the 32-bit signed range
      {"#$7FFFFFFF", std::string(1, '\xff')},
      {" #65 + #66 ", "AB"},              // other characters between the parts are ignored
      {"'a'#66'c'", "aBc"},
      {"'x'''", "x'"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeCharLiteral(c.in), c.out) << c.in;
}

TEST(UserPassword, KeyIsSevenGbkBytes) {
  EXPECT_EQ(userPasswordKey(), std::string("8\xB1\xED\xB5\xA5Kp"));
}

std::string scramble(const std::string& plain) {
  std::string out;
  for (size_t i = 0; i < plain.size(); ++i) {
    out += '#';
    out += std::to_string(static_cast<unsigned char>(plain[i] ^ userPasswordKey()[i % 7]));
  }
  return out;
}

TEST(UserPassword, UnscrambleSentinelAndTrim) {
  EXPECT_EQ(UnscrambleUserPassword(scramble("secret password 9")), "secret password 9");
  EXPECT_EQ(UnscrambleUserPassword(scramble(utf8ToGbk("密码"))), utf8ToGbk("密码"));
  EXPECT_EQ(UnscrambleUserPassword(scramble(std::string(kPasswordSalt))), "");
  EXPECT_EQ(UnscrambleUserPassword(scramble("  pad  ")), "pad");
  // The sentinel test comes before the trim: the salt with a blank is a password.
  EXPECT_EQ(UnscrambleUserPassword(scramble(std::string(kPasswordSalt) + " ")), std::string(kPasswordSalt));
  EXPECT_EQ(UnscrambleUserPassword(""), "");
}

TEST(UserPassword, DigestIsLowercaseMd5OfSaltAndPassword) {
  EXPECT_EQ(apiPassDigest(""), "fada00cf1c98e546f53c9b1ed58cbe7f");
  EXPECT_EQ(apiPassDigest("abc"), "acd3297af1fab66491b1ad3473299e62");
  for (const char* p : {"", "x", "a much longer password than most"}) {
    std::string d = apiPassDigest(p);
    ASSERT_EQ(d.size(), 32u);
    for (char c : d) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << d;
  }
}

}  // namespace
}  // namespace halvor::update
