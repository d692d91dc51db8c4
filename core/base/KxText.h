// Texts from files and the wire made safe for a log line or a console stream: well-formed
// UTF-8 passes as it is; every control character but the tab (C0, DEL and the C1 range)
// and every byte that starts no well-formed character is written as "\xHH". The output
// is then always valid UTF-8 that cannot end a line, move a terminal's cursor, or make
// grep call the file binary. A backslash is kept as it is, so escaped text is never
// escaped again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length (1 to 4) of the well-formed UTF-8 character that starts the n bytes at s,
// or 0 when none does: an overlong form, a surrogate, a code point past U+10FFFF, a
// sequence cut short, a stray continuation byte, or n == 0.
size_t KxUtf8CharLength(const char* s, size_t n);
// Whether the well-formed character of len bytes at s is a C1 control (U+0080 to U+009F):
// control characters too, which some terminals obey.
inline bool KxIsC1Control(const char* s, size_t len)
{
    return len == 2 && static_cast<unsigned char>(s[0]) == 0xC2 && static_cast<unsigned char>(s[1]) < 0xA0;
}

// Writes the escaped text into at most room bytes; a character or an escape that would
// not fit whole is left out with the rest. Returns the bytes written.
size_t KxEscapeTextInto(char* out, size_t room, std::string_view text);

void KxAppendEscapedText(std::string& out, std::string_view text);
std::string KxEscapedText(std::string_view text);
