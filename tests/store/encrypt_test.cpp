// Password scrambling, the installation key and the 8-bit code page conversions.
#include "store/CodePage.h"
#include "store/uEncrypt.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using namespace qv::store;

TEST(Encrypt, EncodingPutsLowBitsFirst)
{
    const struct {
        std::string plain, encoded;
    } cases[] = {
        {"", ""},
        {"a", "hB"},
        {"ab", "hJG"},
        {"abc", "hJ2Y"},
        {"abcd", "hJ2YkB"},
        {std::string("\0\0\0", 3), "AAAA"},
        {"\xff\xff\xff", "////"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeText(c.plain), c.encoded) << c.plain;
        EXPECT_EQ(DecodeText(c.encoded), c.plain) << c.encoded;
    }
    EXPECT_EQ(EncodeGroup("a"), "hB");
    EXPECT_EQ(DecodeGroup("hJ2Y"), "abc");
}

TEST(Encrypt, ScrambledLengthFollowsTheGroupRule)
{
    // n bytes -> 4*(n/3) characters plus 0, 2 or 3.
    const size_t expected[] = {0, 2, 3, 4, 6, 7, 8, 10};
    for (size_t n = 0; n < std::size(expected); ++n) {
        const std::string scrambled = EncryptText(std::string(n, 'x'), 4242);
        EXPECT_EQ(scrambled.size(), expected[n]) << n;
        EXPECT_EQ(
            scrambled.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
            std::string::npos);
    }
}

TEST(Encrypt, RoundTripsRandomBytesWithZeros)
{
    std::mt19937 rng(20261215);
    std::uniform_int_distribution<int> byte(0, 255);
    const size_t lengths[] = {0, 1, 2, 3, 4, 5, 17, 255, 1000, 65534, 65535};
    const uint16_t keys[] = {0, 1, 0x00FF, 0xFF00, 0xFFFF, kDefaultPasswordKey};
    for (size_t len : lengths) {
        std::string plain(len, '\0');
        for (char& ch : plain)
            ch = static_cast<char>(byte(rng) < 64 ? 0 : byte(rng)); // plenty of zero bytes
        for (uint16_t key : keys) {
            const std::string scrambled = EncryptText(plain, key);
            ASSERT_EQ(DecryptText(scrambled, key), plain) << "len " << len << " key " << key;
            ASSERT_EQ(scrambled, EncryptText(plain, key)); // deterministic: equal passwords store equal texts
        }
    }
}

TEST(Encrypt, KeystreamIsKeyedAndChained)
{
    // The first byte is xor-ed with the key's high byte; later bytes depend on earlier ones.
    EXPECT_EQ(XorEncrypt(std::string(1, '\0'), 0xAB12), "\xAB");
    EXPECT_EQ(XorEncrypt("A", 0x0000), "A");
    const std::string a = XorEncrypt("passwordX", kDefaultPasswordKey);
    const std::string b = XorEncrypt("passwordY", kDefaultPasswordKey);
    EXPECT_EQ(a.substr(0, 8), b.substr(0, 8));
    EXPECT_NE(a[8], b[8]);
    EXPECT_NE(EncryptText("password", 1), EncryptText("password", 2));
    EXPECT_EQ(XorDecrypt(XorEncrypt("password", 77), 77), "password");
    // A wrong key gives other bytes, without an error.
    EXPECT_NE(DecryptText(EncryptText("password", 1), 2), "password");
}

TEST(Encrypt, ScrambledFormIsStable)
{
    // Stored passwords must keep unscrambling to the same text: pin the key and constants
    // (value computed independently from the algorithm's description).
    EXPECT_EQ(EncryptText("secret", kDefaultPasswordKey), "+YXxatXJ");
    EXPECT_EQ(DecryptText("+YXxatXJ", kDefaultPasswordKey), "secret");
}

TEST(Encrypt, DecodingToleratesForeignCharactersAndOddLengths)
{
    // Characters outside the alphabet (the padding '=' too) count as 'A'.
    EXPECT_EQ(DecodeText("h*"), DecodeText("hA"));
    EXPECT_EQ(DecodeText("hJ=Y"), DecodeText("hJAY"));
    EXPECT_EQ(DecodeText("\xD0\x96\x01z"), DecodeText("AAAz"));
    // A last group of one character is ignored.
    EXPECT_EQ(DecodeText("hJ2Yk"), "abc");
    EXPECT_EQ(DecodeText("k"), "");
    EXPECT_EQ(DecryptText("", 5), "");
    EXPECT_EQ(EncryptText("", 5), "");
    EXPECT_NO_THROW(DecryptText("not base64 at all!", kDefaultPasswordKey));
}

TEST(Encrypt, PasswordKeyComesFromTheInstallationSettings)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, dir.path() + "/system");

    EXPECT_EQ(PasswordKey(), kDefaultPasswordKey);
    const struct {
        QVariant stored;
        uint16_t expected;
    } cases[] = {
        {1234, 1234},
        {0, 0},
        {65535, 65535},
        {65536, kDefaultPasswordKey},
        {-1, kDefaultPasswordKey},
        {QStringLiteral("abc"), kDefaultPasswordKey},
        {QStringLiteral(" 77 "), 77},
    };
    for (const auto& c : cases) {
        {
            QSettings s(QStringLiteral("Quorvantelis"), QStringLiteral("Quorvantelis"));
            s.setValue(QStringLiteral("PasswordKey"), c.stored);
        }
        EXPECT_EQ(PasswordKey(), c.expected) << c.stored.toString().toStdString();
    }
    QSettings(QStringLiteral("Quorvantelis"), QStringLiteral("Quorvantelis"))
        .remove(QStringLiteral("PasswordKey"));
    EXPECT_EQ(PasswordKey(), kDefaultPasswordKey);
}

TEST(CodePage, ConvertsCyrillicAndSubstitutesTheRest)
{
    const auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    const struct {
        std::string utf8, ansi, back;
    } cases[] = {
        {"", "", ""},
        {"plain=;' \"", "plain=;' \"", "plain=;' \""},
        {"Пароль", "\xCF\xE0\xF0\xEE\xEB\xFC", "Пароль"},
        {"ёЁ€№", "\xB8\xA8\x88\xB9", "ёЁ€№"},
        {"a日本b", "a??b", "a??b"}, // not in the code page: one '?' per character
        {"x\xFFy", "x?y", "x?y"},   // not UTF-8
        {"x\xD0", "x?", "x?"},      // truncated sequence at the end
        {"\xE2\x82z", "?z", "?z"},  // lead byte without its continuation
        {std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
        {repeat("Ж", 3000), std::string(3000, '\xC6'), repeat("Ж", 3000)}, // longer than one buffer
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
        EXPECT_EQ(ansiToUtf8(utf8ToAnsi(c.utf8)), c.back) << c.utf8;
    }
    // The one byte Windows-1251 leaves undefined.
    EXPECT_EQ(ansiToUtf8("a\x98z"), "a?z");
}

// What the code page lacks, character by character: the same verdict as the conversion,
// each lacking character named once, in order; a byte that is not UTF-8 counts as lacking.
TEST(CodePage, NamesTheCharactersItLacks)
{
    const struct {
        std::string utf8;
        std::vector<std::string> lacking;
    } cases[] = {
        {"", {}},
        {"plain ASCII \x01\x7f", {}},
        {"Пароль ёЁ€№«»—", {}},
        {"Müller-ß", {"ü", "ß"}},
        {"café ☕ café ☕ 😀", {"é", "☕", "😀"}},
        {"x\xFFy\xC3", {"\xFF", "\xC3"}}, // a stray byte, a truncated sequence
        {"\xC0\xAF \xED\xA0\x80", {"\xC0", "\xAF", "\xED", "\xA0", "\x80"}}, // overlong, surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(charsAnsiLacks(c.utf8), c.lacking) << c.utf8;
        EXPECT_EQ(c.lacking.empty(), ansiToUtf8(utf8ToAnsi(c.utf8)) == c.utf8) << c.utf8;
    }
    // Every character of the upper half, as the conversion decodes it, and no other.
    int held = 0;
    for (char32_t code = 0x80; code < 0x3000; ++code)
        held += ansiHolds(code) ? 1 : 0;
    EXPECT_EQ(held, 127); // 0x98 is undefined; the euro and the trade mark signs lie above U+2000
    EXPECT_TRUE(ansiHolds(U'€'));
    EXPECT_FALSE(ansiHolds(U'ß'));
    EXPECT_EQ(utf8CharAt("😀", 0).code, U'😀');
    EXPECT_EQ(utf8CharAt("😀", 0).length, 4u);
}
