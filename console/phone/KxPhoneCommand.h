// The dial-out command, stored byte for byte (little-endian) in the phone call list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Voice ids are 2-byte units in the file, whatever wchar_t is here.
struct PHONE_COMMAND
{
    int32_t priority;        // higher is served first
    char number[260];        // digits, * # + , W P T and spaces
    int32_t dialTime;        // ms from the dial to the key press
    int32_t pause;           // ms after a hang-up
    int32_t redials;         // further attempts after a failed one
    uint8_t reserved[520];
    int32_t welcomeKind;     // 0 none, 1 wave file, 2 text to speech
    char welcome[260];       // file or text
    int32_t welcomeVolume;   // 0..100
    int32_t welcomeRate;     // -10..10
    char16_t welcomeVoice[260];
    int32_t messageKind;
    char message[260];
    int32_t messageVolume;
    int32_t messageRate;
    char16_t messageVoice[260];
    int32_t repeat;          // playings of the message after the first
};

static_assert(sizeof(PHONE_COMMAND) == 2384);
static_assert(offsetof(PHONE_COMMAND, number) == 4);
static_assert(offsetof(PHONE_COMMAND, dialTime) == 264);
static_assert(offsetof(PHONE_COMMAND, pause) == 268);
static_assert(offsetof(PHONE_COMMAND, redials) == 272);
static_assert(offsetof(PHONE_COMMAND, welcomeKind) == 796);
static_assert(offsetof(PHONE_COMMAND, welcome) == 800);
static_assert(offsetof(PHONE_COMMAND, welcomeVolume) == 1060);
static_assert(offsetof(PHONE_COMMAND, welcomeRate) == 1064);
static_assert(offsetof(PHONE_COMMAND, welcomeVoice) == 1068);
static_assert(offsetof(PHONE_COMMAND, messageKind) == 1588);
static_assert(offsetof(PHONE_COMMAND, message) == 1592);
static_assert(offsetof(PHONE_COMMAND, messageVolume) == 1852);
static_assert(offsetof(PHONE_COMMAND, messageRate) == 1856);
static_assert(offsetof(PHONE_COMMAND, messageVoice) == 1860);
static_assert(offsetof(PHONE_COMMAND, repeat) == 2380);

enum : int32_t { KX_PLAY_NONE = 0, KX_PLAY_WAVE = 1, KX_PLAY_TEXT = 2 };
inline constexpr size_t kPhoneCommandSize = 2384;

// All zero but the defaults of a new command: 20000 ms, 10000 ms, 3 redials, repeat 1.
PHONE_COMMAND KxNewPhoneCommand();

// Explicit little-endian form of the record; Decode forces every text terminator.
void KxEncodePhoneCommand(const PHONE_COMMAND& c, uint8_t* out);
void KxDecodePhoneCommand(const uint8_t* in, PHONE_COMMAND& c);

// 0-9 * # + , W P T (either case) and spaces only, at least one digit, at most 259 bytes.
bool KxIsDialableNumber(const char* number);

// Copies into a fixed text field, cut to size - 1 and zero-filled.
void KxCopyText(char* dst, size_t size, const std::string& src);
void KxCopyText16(char16_t* dst, size_t count, const std::u16string& src);
std::u16string KxText16(const char16_t* src, size_t count);
