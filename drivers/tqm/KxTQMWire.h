// TQM payloads inside multi-drop frames: building a request from the stored arguments
// and turning an answer into the event it gives. No I/O here, so the whole protocol
// can be checked byte for byte.
#pragma once

#include "drivers/tqm/KxNetMessageTQM.h"
#include "platform/WinTypes.h"

// The arguments of the last request of each kind, kept by the device between tries.
struct TQM_STORE
{
    BYTE value4[4] = {};   // requests 2 and 10; answers to 9 and 10 overwrite it
    BYTE value12[12] = {}; // requests 3, 4 and 6: int a, int b, int c
    BYTE flags8[8] = {};   // request 13: int x, int y
    BYTE block16[16] = {}; // request 16: 8 bytes, double x (also the base of 165/166)
    TQM_LIST listA{};      // request 18
    TQM_LIST listB{};      // request 20
};

struct TQM_EVENT
{
    int code = 0;
    int length = 0;
    BYTE args[40] = {};
};

namespace tqmwire {

inline constexpr int kMaxPayload = 60;
inline constexpr int kMaxListEntries = 8;
inline constexpr int kIdle = 0;

// Argument bytes a request message must carry; -1 when the code is no TQM request.
int ArgumentLength(int code);

// Why a request's arguments (ArgumentLength(code) bytes at args) cannot go out (a list
// count outside 0..8), or null when they can.
const char* CheckArguments(int code, const BYTE* args);

// Keeps a request's arguments (ArgumentLength(code) bytes at args). Returns a warning
// text when something had to be bounded (a list count outside 0..8), else null.
const char* StoreArguments(int code, const BYTE* args, TQM_STORE& store);

// The payload of the request (kIdle for the idle poll) for the bus address; its length,
// or 0 for a code that is no request.
int BuildRequest(int code, int address, const TQM_STORE& store, BYTE out[kMaxPayload]);

enum class Answer
{
    Rejected, // not ours: another address, another reply code, under 2 bytes
    Short,    // ours, but too short for its kind
    NoEvent,  // good answer that reports nothing (an idle answer with another item)
    Event,    // good answer; ev holds the event
};

// Checks and parses an answer to the request `code` (kIdle for the idle poll).
// `note` receives a text for the log when the answer was short or had to be bounded.
Answer ParseAnswer(int code, int address, const BYTE* payload, int length, TQM_STORE& store,
                   TQM_EVENT& ev, const char** note = nullptr);

// An answer heard on a line that only listens: the request is not known, so only idle
// answers (reply code 0) are parsed; any other reply code of ours is a good answer
// without an event.
Answer ParseHeardAnswer(int address, const BYTE* payload, int length, TQM_EVENT& ev,
                        const char** note = nullptr);

// x * 10 truncated into the i16 range (NaN gives 0).
int16_t ScaleToI16(double x);

} // namespace tqmwire
