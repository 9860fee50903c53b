// User password migration: fills Sys_User.ApiPass with the salted MD5 digest of each
// user's plain password, recovered from the scrambled PassWord column.
#pragma once

#include <string>
#include <string_view>

#include "update/engine/upgrader.h"

namespace halvor::update {

inline constexpr std::string_view kPasswordSalt = "40372615889013";

// Decodes character-constant notation (#65, #$41, 'text' with '' for a quote) into
// bytes; see the implementation for the exact scan.
std::string DecodeCharLiteral(std::string_view text);

// Stored PassWord bytes (GBK) -> plain password bytes (GBK).
std::string UnscrambleUserPassword(std::string_view stored);

// The GBK bytes of the scrambling key "8表单Kp" (7 bytes).
const std::string& userPasswordKey();

// 32 lowercase hexadecimal digits of MD5(salt + plain password bytes).
std::string apiPassDigest(std::string_view plainPassword);

// Migrates every user whose ApiPass is empty, blank or NULL; one update per row.
void migrateUserPasswords(TargetSession& target);

}  // namespace halvor::update
