// The GPIO message family: pin requests 2 to 6 and their events 131 to 136.
#pragma once

#include "core/net/KxNetMessage.h"
#include "platform/WinTypes.h"

#include <cstddef>
#include <cstdint>

class CKxNetMessageGPIO : public CKxNetMessage
{
public:
    static constexpr int CMD_GET_INPUT = 2;      // {int pin, int ignored}
    static constexpr int CMD_GET_INPUT_ALL = 3;
    static constexpr int CMD_GET_OUTPUT = 4;     // {int pin, int ignored}
    static constexpr int CMD_GET_OUTPUT_ALL = 5;
    static constexpr int CMD_SET_OUTPUT = 6;     // {int pin, int value}
    static constexpr int EVT_SET_OUTPUT = 131;   // {int pin, int value}
    static constexpr int EVT_GET_OUTPUT = 132;   // {int pin, int value}
    static constexpr int EVT_GET_OUTPUT_ALL = 133; // {int count, count x {int pin, int value}}
    static constexpr int EVT_GET_INPUT = 134;    // {int pin, int value}
    static constexpr int EVT_GET_INPUT_ALL = 135; // as 133
    static constexpr int EVT_INPUT_CHANGE = 136; // {int pin, int value}

    int BuildCmdGetInput(int pin) { return BuildPair(CMD_GET_INPUT, pin, 0); }
    int BuildCmdGetInputAll() { return Build(CMD_GET_INPUT_ALL, nullptr, 0, 1); }
    int BuildCmdGetOutput(int pin) { return BuildPair(CMD_GET_OUTPUT, pin, 0); }
    int BuildCmdGetOutputAll() { return Build(CMD_GET_OUTPUT_ALL, nullptr, 0, 1); }
    int BuildCmdSetOutput(int pin, int value) { return BuildPair(CMD_SET_OUTPUT, pin, value); }

    int BuildEvtSetOutput(int pin, int value) { return BuildPair(EVT_SET_OUTPUT, pin, value); }
    int BuildEvtGetOutput(int pin, int value) { return BuildPair(EVT_GET_OUTPUT, pin, value); }
    int BuildEvtGetInput(int pin, int value) { return BuildPair(EVT_GET_INPUT, pin, value); }
    int BuildEvtInputChange(int pin, int value) { return BuildPair(EVT_INPUT_CHANGE, pin, value); }
    // list: {int count; count pairs}; 0 when the count is negative.
    int BuildEvtGetOutputAll(const int32_t* list) { return BuildList(EVT_GET_OUTPUT_ALL, list); }
    int BuildEvtGetInputAll(const int32_t* list) { return BuildList(EVT_GET_INPUT_ALL, list); }

    // {int pin, int value} of a request or event.
    int GetPinValue(int* pin, int* value) const;

    // The count and pairs of a 133 or 135 inside the block: null unless the count is not
    // negative and every pair it announces is really there (5 + 8 x count bytes).
    const BYTE* GetPinStates(int* count = nullptr) const;
    // Pair i of a block GetPinStates returned.
    static void GetPinState(const BYTE* states, int index, int* pin, int* value);

    // A pin list's bytes (count and pairs) at most: far more pins than any card has, and
    // well inside what a message block's int size can hold.
    static constexpr size_t kMaxListBytes = 4 + 8 * size_t{1 << 16};

    // Any code with {int a, int b}, or with a pin list; 0 when the list's count is negative
    // or its pairs pass kMaxListBytes.
    int BuildPair(int code, int a, int b);
    int BuildList(int code, const int32_t* list);
};
