#pragma once
// Conversions between UTF-8 and the 8-bit code page that scrambled passwords and the
// connection file use (Windows-1251). Characters the target cannot represent, and bytes
// that are not valid UTF-8, become '?'. Thread-safe (each call has its own converter).

#include <string>
#include <string_view>
#include <vector>

namespace qv::store {

std::string utf8ToAnsi(std::string_view utf8);
std::string ansiToUtf8(std::string_view ansi);

// One character of a UTF-8 text: its code point and how many bytes it takes. A byte that
// does not start a valid sequence is one character U+FFFD of length 1.
struct Utf8Char {
    char32_t code = 0;
    size_t length = 1;
};
Utf8Char utf8CharAt(std::string_view utf8, size_t pos);

// Whether the code page has this character (every ASCII character included).
bool ansiHolds(char32_t code);

// The characters of a UTF-8 text that the code page lacks, each once, in the order of
// their first occurrence, each as its own UTF-8 text. Empty when the whole text converts
// without loss.
std::vector<std::string> charsAnsiLacks(std::string_view utf8);

} // namespace qv::store
