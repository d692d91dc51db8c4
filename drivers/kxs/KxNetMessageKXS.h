// The KXS message family on the device-object tree: requests 18 to 52 down to a KXS
// net device, events 149 to 202 up from it. Blocks are the code byte and the packed
// little-endian arguments.
#pragma once

#include "drivers/doppler/KxNetMessageDopler.h"
#include "drivers/kxs/KxKxsTypes.h"

class CKxNetMessageKXS : public CKxNetMessageDopler
{
public:
    using enum KxsCommand; // requests 18 to 52

    enum : int {
        EVT_GET_PARAMETERS = 149,
        EVT_SET_PARAMETERS = 150,
        EVT_RESET = 152,
        EVT_RESTART = 153,
        EVT_QUIT = 154,
        EVT_TARGET = 155,
        EVT_ERROR = 157,
        EVT_GET_FILE = 158,
        EVT_GET_FILE_PROGRESS = 159,
        EVT_BORDER = 160,
        EVT_BORDER_PROGRESS = 161,
        EVT_BORDER_FAILURE = 162,
        EVT_FULL_BORDER = 163,
        EVT_FULL_BORDER_PROGRESS = 164,
        EVT_FULL_BORDER_FAILURE = 165,
        EVT_SET_COMM_BAUDRATE = 166,
        EVT_GET_SOFTWARE_VERSION = 167,
        EVT_FULL_RESET = 168,
        EVT_GET_SERIAL_NUMBER = 169,
        EVT_SET_SERIAL_NUMBER = 170,
        EVT_GET_CAMERA_PARAMETERS = 171,
        EVT_SET_CAMERA_PARAMETERS = 172,
        EVT_GET_RELAY_PARAMETERS = 173,
        EVT_SET_RELAY_PARAMETERS = 174,
        EVT_FLIP = 176,
        EVT_BLIND = 177,
        EVT_SET_ADDRESS = 179,
        EVT_GET_WIDTH_TABLE = 180,
        EVT_SET_WIDTH_TABLE = 181,
        EVT_CONNECTION = 182,
        EVT_VOLTAGE = 183,
        EVT_SET_VOLTAGE_PARAMETERS = 184,
        EVT_GET_VOLTAGE_PARAMETERS = 185,
        EVT_GET_HZ_DATA_PROGRESS = 186,
        EVT_GET_HZ_DATA = 187,
        EVT_SET_HZ_DATA_PROGRESS = 188,
        EVT_SET_HZ_DATA = 189,
        EVT_GET_CALIBRATION_TABLE_PROGRESS = 190,
        EVT_GET_CALIBRATION_TABLE = 191,
        EVT_SET_CALIBRATION_TABLE_PROGRESS = 192,
        EVT_SET_CALIBRATION_TABLE = 193,
        EVT_GET_LRF_DISABLE = 194,
        EVT_SET_LRF_DISABLE = 195,
        EVT_OPERATION_MODE = 196,
        EVT_COMMUNICATION_ERROR = 197,
        EVT_GET_ZOOM_TABLE = 198,
        EVT_SET_ZOOM_TABLE = 199,
        EVT_GET_TILT_TABLE = 200,
        EVT_SET_TILT_TABLE = 201,
        EVT_CAMERA_ERROR = 202,
    };

    // Argument sizes.
    static constexpr int kErrorArgs = 268;        // int technical, int type, char text[260]
    static constexpr int kSerialArgs = 262;
    static constexpr int kVersionArgs = 261;
    static constexpr int kGetFileArgs = 520;
    static constexpr int kFsArgs = 550;

    CKxNetMessageKXS() = default;
    CKxNetMessageKXS(const CKxNetMessageKXS&) = default;
    CKxNetMessageKXS& operator=(const CKxNetMessageKXS&) = default;
    using CKxNetMessageDopler::operator=;
    ~CKxNetMessageKXS() override = default;

    // Hidden-zone payload (messages 44, 187, 189) and calibration payload (46, 191, 193).
    int BuildHzDataCommand(int code, const KXS_HZ_ARRAY& data);
    int BuildCalibrationTableCommand(int code, const KXS_CALIBRATION_TABLE& table);
    // Readers: every count is checked against the block; 0 on a short or bad block.
    int GetEvtGetHzData(KXS_HZ_ARRAY& data) const;
    int GetCmdSetCalibrationTable(KXS_CALIBRATION_TABLE& table) const;

    // A request or event without arguments, or with one int.
    int BuildCode(int code) { return Build(code, nullptr, 0); }
    int BuildInt(int code, int value) { return Build(code, &value, sizeof(value)); }
    int BuildTarget(const KXS_TARGET& target) { return Build(EVT_TARGET, &target, sizeof(target)); }
    int GetTarget(KXS_TARGET& target) const { return GetArgs(&target, sizeof(target)); }
};
