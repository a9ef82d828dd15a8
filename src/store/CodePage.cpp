/*
 * Converts text between UTF-8 and Windows-1251 through iconv and tells which characters would be
 * lost on the way. Both directions share convert(), which puts '?' for what it cannot convert and
 * goes on. The loss check decodes the text itself with utf8CharAt and looks each code point up in
 * a table built once from the code page's upper half.
 */
#include "store/CodePage.h"

#include "db/Value.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace qv::store {

namespace {

// Length of the UTF-8 sequence that starts with this byte (1 for a stray byte), so an
// unmappable character is replaced by one '?' rather than one per byte.
size_t utf8SequenceLength(unsigned char b)
{
    if (b >= 0xF0 && b <= 0xF4)
        return 4;
    if (b >= 0xE0)
        return b <= 0xEF ? 3 : 1;
    // 0xC0 and 0xC1 could only start overlong forms, so they count as stray bytes, like the
    // continuation bytes 0x80 to 0xBF.
    if (b >= 0xC2)
        return 2;
    return 1;
}

// `fromUtf8` must agree with `from`: it decides whether a failure skips a whole sequence or one
// byte. For example 41 E4 B8 AD to Windows-1251 gives "A?", one mark for the three-byte character.
std::string convert(std::string_view in, const char* to, const char* from, bool fromUtf8)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw db::DbError(std::string("Code page conversion from ") + from + " to " + to +
                          " is not available");
    std::string out;
    out.reserve(in.size() * (fromUtf8 ? 1 : 2));
    char buf[1024];
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // Output is kept before the result is looked at, since iconv may have converted a good
        // part of the text before it failed.
        out.append(buf, static_cast<size_t>(dst - buf));
        if (rc != static_cast<size_t>(-1))
            break;
        // The buffer is full, not the text bad: src and srcLeft have moved on, so the next pass
        // continues with an empty buffer.
        if (errno == E2BIG)
            continue;
        // EILSEQ (unmappable or invalid) or EINVAL (truncated sequence at the end).
        size_t skip = fromUtf8 ? utf8SequenceLength(static_cast<unsigned char>(*src)) : 1;
        // A text cut off after E2 82 asks for three bytes with two left; without this srcLeft
        // would wrap round.
        if (skip > srcLeft)
            skip = srcLeft;
        if (fromUtf8) {
            // A lead byte followed by something that is not a continuation byte is one bad byte.
            for (size_t k = 1; k < skip; ++k) {
                // For E2 41 the skip shrinks to 1, so the letter 'A' after the bad byte survives.
                if ((static_cast<unsigned char>(src[k]) & 0xC0) != 0x80) {
                    skip = k;
                    break;
                }
            }
        }
        out += '?';
        src += skip;
        srcLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

// The characters of the code page's upper half, sorted (bytes the code page leaves
// undefined are left out).
std::vector<char32_t> upperHalf()
{
    std::vector<char32_t> codes;
    // Naming the byte order keeps a byte order mark out of the output, so each character gives
    // exactly four bytes, lowest first.
    iconv_t cd = iconv_open("UTF-32LE", "WINDOWS-1251");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw db::DbError("Code page conversion from WINDOWS-1251 to UTF-32LE is not available");
    for (int b = 0x80; b <= 0xFF; ++b) {
        char in = static_cast<char>(b);
        unsigned char out[8] = {};
        char* src = &in;
        size_t srcLeft = 1;
        char* dst = reinterpret_cast<char*>(out);
        size_t dstLeft = sizeof out;
        if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) && dstLeft == 4)
            codes.push_back(static_cast<char32_t>(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24));
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    std::sort(codes.begin(), codes.end());
    return codes;
}

} // namespace

// `pos` must be inside the text. Each failure returns length 1, so a caller resumes at the very
// next byte and loses no valid character after a bad one.
Utf8Char utf8CharAt(std::string_view utf8, size_t pos)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(utf8[pos + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return {lead, 1};
    const size_t length = utf8SequenceLength(lead);
    if (length == 1 || pos + length > utf8.size())
        return {0xFFFD, 1};
    char32_t code = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return {0xFFFD, 1};
        // Each continuation byte adds six bits: D0 96 gives 0x10, then 0x10 << 6 | 0x16 = 0x416.
        code = code << 6 | (byte(i) & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not characters.
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    // E0 80 AF decodes to 0x2F, below the 0x800 that three bytes must reach, so it is refused.
    if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return {0xFFFD, 1};
    return {code, length};
}

bool ansiHolds(char32_t code)
{
    if (code < 0x80)
        return true;
    // Built at the first non-ASCII question and then shared; if building throws, the next call
    // tries again.
    static const std::vector<char32_t> upper = upperHalf();
    return std::binary_search(upper.begin(), upper.end(), code);
}

std::vector<std::string> charsAnsiLacks(std::string_view utf8)
{
    std::vector<std::string> lacking;
    for (size_t pos = 0; pos < utf8.size();) {
        const Utf8Char c = utf8CharAt(utf8, pos);
        if (!ansiHolds(c.code)) {
            std::string text(utf8.substr(pos, c.length));
            // A linear search keeps the order of first occurrence. An invalid byte is listed too,
            // as that raw byte, because U+FFFD is not in the code page.
            if (std::find(lacking.begin(), lacking.end(), text) == lacking.end())
                lacking.push_back(std::move(text));
        }
        pos += c.length;
    }
    return lacking;
}

std::string utf8ToAnsi(std::string_view utf8)
{
    return convert(utf8, "WINDOWS-1251", "UTF-8", true);
}

std::string ansiToUtf8(std::string_view ansi)
{
    return convert(ansi, "UTF-8", "WINDOWS-1251", false);
}

} // namespace qv::store
