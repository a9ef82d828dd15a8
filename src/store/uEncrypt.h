#pragma once
// Password scrambling: a keyed byte stream (each byte xor-ed with the high byte of a 16-bit
// state advanced by every scrambled byte) written six bits per character in the base64
// alphabet, low bits first. Exactly reversible with the same key; it detects neither a
// wrong key nor a damaged text, and never fails.
//
// All texts are byte strings (std::string used as bytes): zero bytes are data like any other.
// Thread rules: plain functions without shared state; PasswordKey() reads QSettings.

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::store {

// Constants of the state update S := ((S + C) * kMultiplier + kAddend) mod 65536.
inline constexpr uint16_t kScrambleMultiplier = 40693;
inline constexpr uint16_t kScrambleAddend = 12345;

// Key used when the installation's settings hold no "PasswordKey".
inline constexpr uint16_t kDefaultPasswordKey = 19755;

// The installation's scrambling key: QSettings (organisation and application "Quorvantelis"),
// key "PasswordKey", an integer 0..65535; kDefaultPasswordKey when absent or not a valid value.
uint16_t PasswordKey();

std::string EncryptText(std::string_view text, uint16_t key); // XorEncrypt, then EncodeText
std::string DecryptText(std::string_view text, uint16_t key); // DecodeText, then XorDecrypt

std::string XorEncrypt(std::string_view text, uint16_t key);
std::string XorDecrypt(std::string_view text, uint16_t key);

// Three bytes to four characters; a last group of one or two bytes gives two or three.
std::string EncodeText(std::string_view bytes);
std::string EncodeGroup(std::string_view group); // 1..3 bytes
// Four characters to three bytes; a last group of one character gives nothing. Characters
// outside the alphabet count as value 0.
std::string DecodeText(std::string_view text);
// Whether `text` is exactly what EncodeText writes for some bytes (so a plain password that
// happens to use only the alphabet's characters may pass; most do not).
bool IsEncodedText(std::string_view text);
std::string DecodeGroup(std::string_view group); // 1..4 characters

} // namespace qv::store
