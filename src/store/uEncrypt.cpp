/*
 * Turns a password into printable text and back in two layers: a keyed byte stream, then a six-bit
 * text encoding. EncryptText applies the stream first and the encoding second, and DecryptText
 * undoes them in reverse order. Both directions start from the same 16-bit key and advance the
 * state by the scrambled byte, which is what keeps them in step.
 */
#include "store/uEncrypt.h"

#include <QSettings>

#include <array>

namespace qv::store {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet at compile time. Entries not filled stay 0, the same value as 'A', so decoding
// needs no error path.
constexpr std::array<uint8_t, 256> makeDecodeTable()
{
    std::array<uint8_t, 256> t{};
    for (size_t i = 0; i < kAlphabet.size(); ++i)
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
    return t;
}
constexpr std::array<uint8_t, 256> kDecode = makeDecodeTable();

// The 32-bit type matters: a product of two uint16_t values would be computed as signed int and
// could overflow. State 0 with byte 1 gives 40693 + 12345 = 53038.
uint16_t advance(uint16_t state, unsigned char scrambled)
{
    // Wraps modulo 65536 as the algorithm requires (unsigned arithmetic, then truncation).
    uint32_t s = static_cast<uint16_t>(state + scrambled);
    return static_cast<uint16_t>(s * kScrambleMultiplier + kScrambleAddend);
}

} // namespace

uint16_t PasswordKey()
{
    QSettings settings(QStringLiteral("Quorvantelis"), QStringLiteral("Quorvantelis"));
    const QVariant v = settings.value(QStringLiteral("PasswordKey"));
    if (!v.isValid())
        return kDefaultPasswordKey;
    bool ok = false;
    // Reading through text accepts a number stored either as an integer or as a string with blanks
    // around it. A negative number fails the conversion, and 65536 fails the range check.
    const uint key = v.toString().trimmed().toUInt(&ok);
    if (!ok || key > 0xFFFF)
        return kDefaultPasswordKey;
    return static_cast<uint16_t>(key);
}

std::string XorEncrypt(std::string_view text, uint16_t key)
{
    std::string out(text.size(), '\0');
    uint16_t s = key;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(static_cast<unsigned char>(text[i]) ^ (s >> 8));
        out[i] = static_cast<char>(c);
        s = advance(s, c);
    }
    return out;
}

std::string XorDecrypt(std::string_view text, uint16_t key)
{
    std::string out(text.size(), '\0');
    uint16_t s = key;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out[i] = static_cast<char>(c ^ (s >> 8));
        // The state advances by the input byte, which is the scrambled one here. Using the decoded
        // byte would break every byte after the first.
        s = advance(s, c);
    }
    return out;
}

// Packs the first byte into the lowest bits, unlike standard base64: the single byte 0x01 gives
// "BA", where standard base64 starts with "AQ".
std::string EncodeGroup(std::string_view group)
{
    uint32_t v = 0;
    for (size_t i = 0; i < group.size() && i < 3; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(group[i])) << (8 * i);
    std::string out;
    out += kAlphabet[v & 63];
    out += kAlphabet[(v >> 6) & 63];
    if (group.size() >= 2)
        out += kAlphabet[(v >> 12) & 63];
    if (group.size() >= 3)
        out += kAlphabet[(v >> 18) & 63];
    return out;
}

std::string EncodeText(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() / 3 * 4 + 3);
    for (size_t i = 0; i < bytes.size(); i += 3)
        out += EncodeGroup(bytes.substr(i, 3));
    return out;
}

// n characters give n - 1 bytes, so "BA" returns the one byte 0x01.
std::string DecodeGroup(std::string_view group)
{
    const size_t n = group.size() < 4 ? group.size() : 4;
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v |= static_cast<uint32_t>(kDecode[static_cast<unsigned char>(group[i])]) << (6 * i);
    std::string out;
    for (size_t i = 0; i + 1 < n; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

std::string DecodeText(std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    for (size_t i = 0; i < text.size(); i += 4)
        out += DecodeGroup(text.substr(i, 4));
    return out;
}

std::string EncryptText(std::string_view text, uint16_t key)
{
    return EncodeText(XorEncrypt(text, key));
}

// Encoding again also catches stray leftover bits: "BE" decodes to 0x01, which encodes as "BA", so
// it is refused. Empty text passes.
bool IsEncodedText(std::string_view text)
{
    return EncodeText(DecodeText(text)) == text;
}

std::string DecryptText(std::string_view text, uint16_t key)
{
    return XorDecrypt(DecodeText(text), key);
}

} // namespace qv::store
