#pragma once
// Conversions between UTF-8 and the 8-bit code page that scrambled passwords and the
// connection file use (Windows-1251). Characters the target cannot represent, and bytes
// that are not valid UTF-8, become '?'. Thread-safe (each call has its own converter).

#include <string>
#include <string_view>

namespace qv::store {

std::string utf8ToAnsi(std::string_view utf8);
std::string ansiToUtf8(std::string_view ansi);

} // namespace qv::store
