#include "store/CodePage.h"

#include "db/Value.h"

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
    if (b >= 0xC2)
        return 2;
    return 1;
}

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
        out.append(buf, static_cast<size_t>(dst - buf));
        if (rc != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        // EILSEQ (unmappable or invalid) or EINVAL (truncated sequence at the end).
        size_t skip = fromUtf8 ? utf8SequenceLength(static_cast<unsigned char>(*src)) : 1;
        if (skip > srcLeft)
            skip = srcLeft;
        if (fromUtf8) {
            // A lead byte followed by something that is not a continuation byte is one bad byte.
            for (size_t k = 1; k < skip; ++k) {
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

} // namespace

std::string utf8ToAnsi(std::string_view utf8)
{
    return convert(utf8, "WINDOWS-1251", "UTF-8", true);
}

std::string ansiToUtf8(std::string_view ansi)
{
    return convert(ansi, "UTF-8", "WINDOWS-1251", false);
}

} // namespace qv::store
