// The TQM message family on the device-object tree: request codes 2 to 20 (the wire
// command is the code - 1) and the events they are answered with.
#pragma once

#include "core/net/KxNetMessage.h"
#include "platform/WinTypes.h"

#include <cstdint>

#pragma pack(push, 1)
// A list as requests 18 and 20 carry it and events 167 to 170 return it.
struct TQM_LIST_ENTRY
{
    WORD a;
    WORD b;
};
struct TQM_LIST
{
    int32_t count; // 0..8
    TQM_LIST_ENTRY entries[8];
};
#pragma pack(pop)
static_assert(sizeof(TQM_LIST) == 36, "TQM list is 36 bytes on the tree");

class CKxNetMessageTQM : public CKxNetMessage
{
public:
    // Requests (arguments in brackets).
    static constexpr int CMD_BYTE_COMMAND = 2;     // [int value]; the low byte goes out
    static constexpr int CMD_BROADCAST_QUERY = 3;  // [int a, int b, int c]; bus address 0
    static constexpr int CMD_BROADCAST_SET = 4;    // [int a, int b, int c]; bus address 0
    static constexpr int CMD_GET_BLOCK = 5;
    static constexpr int CMD_SET_BLOCK = 6;        // [int a, int b, int c]
    static constexpr int CMD_GET_INFO = 7;
    static constexpr int CMD_RESET = 8;
    static constexpr int CMD_GET_VALUE = 9;
    static constexpr int CMD_SET_VALUE = 10;       // [byte, byte, u16]
    static constexpr int CMD_GET_LEVELS = 11;
    static constexpr int CMD_GET_FLAGS = 12;
    static constexpr int CMD_SET_FLAGS = 13;       // [int x, int y]
    static constexpr int CMD_GET_READING = 14;
    static constexpr int CMD_GET_SETTING = 15;
    static constexpr int CMD_SET_SETTING = 16;     // [8 bytes, double x]
    static constexpr int CMD_GET_LIST_A = 17;
    static constexpr int CMD_SET_LIST_A = 18;      // [TQM_LIST]
    static constexpr int CMD_GET_LIST_B = 19;
    static constexpr int CMD_SET_LIST_B = 20;      // [TQM_LIST]
    static constexpr int CMD_FIRST = CMD_BYTE_COMMAND;
    static constexpr int CMD_LAST = CMD_SET_LIST_B;

    // Answers to the requests.
    static constexpr int EVT_BYTE_COMMAND = 130;    // {int value}
    static constexpr int EVT_BROADCAST_QUERY = 131; // {8 bytes; int byte}
    static constexpr int EVT_BROADCAST_SET = 132;   // {8 bytes; int byte}
    static constexpr int EVT_GET_BLOCK = 133;       // {8 bytes; int 0}
    static constexpr int EVT_SET_BLOCK = 134;       // {8 bytes; int 0}
    static constexpr int EVT_GET_INFO = 135;        // {9 bytes}
    static constexpr int EVT_RESET = 136;           // no arguments
    static constexpr int EVT_GET_VALUE = 137;       // {byte, byte, u16}
    static constexpr int EVT_SET_VALUE = 138;       // {byte, byte, u16}
    static constexpr int EVT_GET_LEVELS = 155;      // {double a; double b}, fractions of 1023
    static constexpr int EVT_GET_FLAGS = 162;       // {int bit 0; int bit 1 (0 or 2)}
    static constexpr int EVT_SET_FLAGS = 163;       // as 162
    static constexpr int EVT_GET_READING = 164;     // {double}
    static constexpr int EVT_SET_SETTING = 165;     // {8 bytes; double}
    static constexpr int EVT_GET_SETTING = 166;     // {8 bytes; double}
    static constexpr int EVT_SET_LIST_A = 167;      // {TQM_LIST}
    static constexpr int EVT_GET_LIST_A = 168;      // {TQM_LIST}
    static constexpr int EVT_SET_LIST_B = 169;      // {TQM_LIST}
    static constexpr int EVT_GET_LIST_B = 170;      // {TQM_LIST}
    // Unsolicited: idle-poll items and the link state.
    static constexpr int EVT_DETECTION = 179;       // {double fraction of the range}
    static constexpr int EVT_STATUS_BYTE = 180;     // {1 byte}
    static constexpr int EVT_STATUS_WORD = 181;     // {2 bytes}
    static constexpr int EVT_CONNECTION = 182;      // {int 1 established / 0 lost}
    static constexpr int EVT_TRANSACTION_FAILED = 184; // {int 1}

    // Requests without arguments, and the generic builder for the others.
    int BuildCmdReset() { return Build(CMD_RESET, nullptr, 0, 1); }
    int BuildCmd(int code) { return Build(code, nullptr, 0, 1); }
    int BuildCmdByteCommand(int value) { return Build(CMD_BYTE_COMMAND, &value, 4, 1); }
    int BuildCmdSetValue(const BYTE value[4]) { return Build(CMD_SET_VALUE, value, 4, 1); }
    int BuildCmdSetListA(const TQM_LIST& list) { return Build(CMD_SET_LIST_A, &list, 36, 1); }
    int BuildCmdSetListB(const TQM_LIST& list) { return Build(CMD_SET_LIST_B, &list, 36, 1); }

    // Events.
    int BuildEvtByteCommand(int value) { return Build(EVT_BYTE_COMMAND, &value, 4, 1); }
    int BuildEvtBroadcastQuery(const BYTE data[8], int byte) { return BuildBlockInt(EVT_BROADCAST_QUERY, data, byte); }
    int BuildEvtBroadcastSet(const BYTE data[8], int byte) { return BuildBlockInt(EVT_BROADCAST_SET, data, byte); }
    int BuildEvtGetBlock(const BYTE data[8]) { return BuildBlockInt(EVT_GET_BLOCK, data, 0); }
    int BuildEvtSetBlock(const BYTE data[8]) { return BuildBlockInt(EVT_SET_BLOCK, data, 0); }
    int BuildEvtGetInfo(const BYTE data[9]) { return Build(EVT_GET_INFO, data, 9, 1); }
    int BuildEvtReset() { return Build(EVT_RESET, nullptr, 0, 1); }
    int BuildEvtGetValue(const BYTE value[4]) { return Build(EVT_GET_VALUE, value, 4, 1); }
    int BuildEvtSetValue(const BYTE value[4]) { return Build(EVT_SET_VALUE, value, 4, 1); }
    int BuildEvtGetLevels(double a, double b);
    int BuildEvtGetFlags(int bit0, int bit1) { return BuildIntPair(EVT_GET_FLAGS, bit0, bit1); }
    int BuildEvtSetFlags(int bit0, int bit1) { return BuildIntPair(EVT_SET_FLAGS, bit0, bit1); }
    int BuildEvtGetReading(double v) { return Build(EVT_GET_READING, &v, 8, 1); }
    int BuildEvtSetSetting(const BYTE block[16]) { return Build(EVT_SET_SETTING, block, 16, 1); }
    int BuildEvtGetSetting(const BYTE block[16]) { return Build(EVT_GET_SETTING, block, 16, 1); }
    int BuildEvtSetListA(const TQM_LIST& list) { return Build(EVT_SET_LIST_A, &list, 36, 1); }
    int BuildEvtGetListA(const TQM_LIST& list) { return Build(EVT_GET_LIST_A, &list, 36, 1); }
    int BuildEvtSetListB(const TQM_LIST& list) { return Build(EVT_SET_LIST_B, &list, 36, 1); }
    int BuildEvtGetListB(const TQM_LIST& list) { return Build(EVT_GET_LIST_B, &list, 36, 1); }
    int BuildEvtDetection(double fraction) { return Build(EVT_DETECTION, &fraction, 8, 1); }
    int BuildEvtStatusByte(BYTE value) { return Build(EVT_STATUS_BYTE, &value, 1, 1); }
    int BuildEvtStatusWord(const BYTE value[2]) { return Build(EVT_STATUS_WORD, value, 2, 1); }
    int BuildEvtConnection(int connected) { return Build(EVT_CONNECTION, &connected, 4, 1); }
    int BuildEvtTransactionFailed() { int one = 1; return Build(EVT_TRANSACTION_FAILED, &one, 4, 1); }

    // Fixed-length readers of the arguments.
    int GetInt(int* value) const { return GetArgs(value, 4); }
    int GetDouble(double* value) const { return GetArgs(value, 8); }
    int GetList(TQM_LIST* list) const { return GetArgs(list, 36); }

private:
    int BuildBlockInt(int code, const BYTE data[8], int value);
    int BuildIntPair(int code, int a, int b);
};
