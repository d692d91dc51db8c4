// Network device of one KXS sensor on a multi-drop line: serves the KXS, camera and
// Doppler requests of the device-object tree through the driver, one write/read turn
// per call, and sends every driver notification up as an event.
#pragma once

#include "core/net/KxNetSocket.h"
#include "drivers/kxs/KxDeviceKXS.h"
#include "drivers/kxs/KxNetMessageKXS.h"

#include <atomic>

// Joins two sides: messages pushed by tree nodes are taken in DeviceProc and posted to the driver
// base, and the base's OnEvt calls come back here to be turned into messages. Events no request
// asked for, such as a target or the first connection, go to the parent.
class CKxNetDeviceKXS : public CKxDeviceKXS, public virtual CKxNetDeviceMD
{
public:
    CKxNetDeviceKXS();
    ~CKxNetDeviceKXS() override;

    int LinkParent(CKxNetObject* parent) override;
    // Returns 0 for a turn whose write fails. In spy mode nothing is written and the turn only
    // listens.
    int DeviceProc(CKxNetSocket* socket, CKxProtocol* protocol) override;
    int GetAddress() const { return GetBusAddress(); }
    // Keeps the low eight bits, so bus address 261 (0x105) would give 5.
    BYTE BusAddressByte() const override { return static_cast<BYTE>(GetBusAddress() & 0xFF); }

    // Non-zero while a camera request is out. It must fall back to 0 however that request ends, by
    // its event, a camera error, a busy reply or no answer, or the parked requests would never go.
    int IsPtzInFlight() const { return m_nPtzInFlight; }
    int GetParkedCount() const { return m_parking.GetQueuedCount(); }

    // ---- driver notifications ----
    __attribute__((format(printf, 3, 4))) int OnEvtCommandError(int code, const char* format, ...) override;

    void OnEvtGetPTZ(int pan, int tilt, int zoom) override;
    void OnEvtSetPTZ(int pan, int tilt, int zoom) override;
    void OnEvtSetIris(int iris) override;
    void OnEvtSetFocus(int focus) override;
    void OnEvtGetFocus(int focus) override;
    void OnEvtMoveTilt(int direction, int speed) override;
    void OnEvtMovePan(int direction, int speed) override;
    void OnEvtMoveZoom(int direction, int speed) override;
    void OnEvtMoveFocus(int direction, int speed) override;
    void OnEvtWiper(int value) override;
    void OnEvtSetDopler(int on, int parameter1, int parameter2) override;
    void OnEvtGetDopler(int on, int parameter1, int parameter2) override;
    void OnEvtSetDoplerMask(const DOPLER_MASK& mask) override;
    void OnEvtGetDoplerMask(const DOPLER_MASK& mask) override;
    void OnEvtDoplerAlarm(int value, int angle) override;

    void OnEvtReset() override;
    void OnEvtFullReset() override;
    void OnEvtRestart() override;
    void OnEvtQuit() override;
    void OnEvtGetParameters(const KXS_PARAMETERS* p) override;
    void OnEvtSetParameters(const KXS_PARAMETERS* p) override;
    void OnEvtGetSerialNumber(BYTE head, const BYTE* data, BYTE length) override;
    void OnEvtSetSerialNumber(BYTE head, const BYTE* data, BYTE length) override;
    void OnEvtSetAddress(BYTE head, const BYTE* data, BYTE length) override;
    void OnEvtSetCommBaudrate(int baud) override;
    void OnEvtGetSoftwareVersion(const char* text, BYTE length) override;
    void OnEvtGetCameraParameters(const KXS_CAMERA_PARAMETERS* p) override;
    void OnEvtSetCameraParameters(const KXS_CAMERA_PARAMETERS* p) override;
    void OnEvtGetRelayParameters(const KXS_RELAY_PARAMETERS* p) override;
    void OnEvtSetRelayParameters(const KXS_RELAY_PARAMETERS* p) override;
    void OnEvtGetWidthTable(const KXS_WIDTH_TABLE* t) override;
    void OnEvtSetWidthTable(const KXS_WIDTH_TABLE* t) override;
    void OnEvtGetZoomTable(const KXS_BYTE_TABLE* t) override;
    void OnEvtSetZoomTable(const KXS_BYTE_TABLE* t) override;
    void OnEvtGetTiltTable(const KXS_BYTE_TABLE* t) override;
    void OnEvtSetTiltTable(const KXS_BYTE_TABLE* t) override;
    void OnEvtGetVoltageParameters(const BYTE* value) override;
    void OnEvtSetVoltageParameters(const BYTE* value) override;
    // A result of 2 is a finished upload and 1 a failed one.
    void OnEvtGetFile(BYTE result) override;
    void OnEvtGetFileProgress(int percent) override;
    // The pointer carries no length: the scan is 720 floats, the 360 values of one half followed
    // by the 360 of the other.
    void OnEvtBorder(const float* values) override;
    // ok selects the event: 0 sends EVT_BORDER_FAILURE and 1 sends EVT_BORDER_PROGRESS, both with
    // value as the argument.
    void OnEvtBorderProgress(int ok, int value) override;
    // Laid out like the border scan but with 6000 values in each half, 12000 floats in all.
    void OnEvtFullBorder(const float* values) override;
    void OnEvtFullBorderProgress(int ok, int value) override;
    void OnEvtGetHzData(const KXS_HZ_ARRAY* data) override;
    void OnEvtGetHzDataProgress(int percent) override;
    void OnEvtSetHzData(const KXS_HZ_ARRAY* data) override;
    void OnEvtSetHzDataProgress(int percent) override;
    void OnEvtGetCalibrationTable(const KXS_CALIBRATION_TABLE* table) override;
    void OnEvtGetCalibrationTableProgress(int percent) override;
    void OnEvtSetCalibrationTable(const KXS_CALIBRATION_TABLE* table) override;
    void OnEvtSetCalibrationTableProgress(int percent) override;
    void OnEvtGetLRFDisable(const WORD* value) override;
    void OnEvtSetLRFDisable(const WORD* value) override;
    // Goes to the parent even when another node sent the latest request, since a target is not an
    // answer to it.
    void OnEvtTarget(BYTE head, int kind, double angle, double distance, int width) override;
    void OnEvtFlip(BYTE head, int value) override;
    void OnEvtBlind(BYTE head, int code) override;
    void OnEvtConnection(int established) override;
    // The implicit this counts as argument 1, which makes format the fourth and the first variable
    // argument the fifth.
    __attribute__((format(printf, 4, 5))) void OnEvtError(int technical, int type, const char* format, ...) override;
    void OnEvtVoltage(int normal) override;
    void OnEvtOperationMode(int mode) override;
    void OnEvtCommunicationError(int flag) override;
    void OnEvtCameraError(WORD code) override;
    // Called by the automatic search to move the line to another rate, which ends in SetBaudRate
    // of the linked socket.
    int OnEvtSwitchBaudRate(int baud) override;

    // ---- file-system callbacks ----
    void OnEvtFSCreateFile(BYTE status, int handle) override;
    void OnEvtFSReadFile(BYTE status, BYTE count, const BYTE* data) override;
    void OnEvtFSWriteFile(BYTE status, BYTE count) override;
    void OnEvtFSCloseFile(BYTE status) override;
    void OnEvtFSFindFirst(BYTE status, int handle, const BYTE* entry) override;
    void OnEvtFSFindNext(BYTE status, const BYTE* entry) override;
    void OnEvtFSFindClose(BYTE status) override;
    // Replies of this type and of the empty ones below end here without an event.
    void OnEvtFS14(BYTE) override {}
    void OnEvtFS15(BYTE) override {}
    void OnEvtFS9(BYTE) override {}
    void OnEvtFS10(BYTE, const BYTE*) override {}
    void OnEvtFS11(BYTE) override {}
    void OnEvtFS12(BYTE) override {}
    void OnEvtFS13(BYTE) override {}
    void OnEvtFSOther(const BYTE*) override {}

protected:
    // Sends the output message to the requester, or to the parent for events that no
    // request asked for.
    void Send(bool unsolicited);
    void Route(bool unsolicited);
    // A camera request is over: the next parked one may go.
    void ReleaseCamera(bool requeue);
    void ServeCamera(int code);
    void ServeKxs(int code);

    // Kept apart from m_out, so that building an event leaves the arguments of the request being
    // served intact.
    CKxNetMessageKXS m_in;
    CKxNetMessageKXS m_out;
    int m_nPtzInFlight = 0;
    // A plain node used for its message queue: camera requests that arrive while another is out
    // wait here.
    CKxNetObject m_parking;
    // Atomic, so that linking a parent on one thread and reading the ID on another is no data
    // race.
    std::atomic<int> m_nParentID{0};
    int m_nRequester = 0; // source of the latest request served (line thread)
    int m_nDirHandle = 0; // the directory being walked
};
