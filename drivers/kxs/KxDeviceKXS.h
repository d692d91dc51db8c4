// Protocol driver of one KXS scanning range-finder sensor on a multi-drop line: turns
// posted commands into request frames, reads the replies, supervises the link and
// reports everything through notifications that the net device implements. It also
// relays camera and Doppler commands to the sensor's camera, carries file-system
// exchanges and moves hidden zones and calibration tables in multi-packet transfers.
#pragma once

#include "drivers/doppler/KxDeviceDopler.h"
#include "drivers/kxs/KxFileSystemClient.h"
#include "drivers/kxs/KxKxsTypes.h"
#include "drivers/kxs/KxKxsWire.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class CKxDeviceKXS : public CKxDeviceDopler, public CKxFileSystemClient
{
public:
    using KXS_HZ_LINE = ::KXS_HZ_LINE;
    using KXS_HZ_POLYGON = ::KXS_HZ_POLYGON;
    using KXS_HZ_ARRAY = ::KXS_HZ_ARRAY;
    using KXS_CALIBRATION_ITEM = ::KXS_CALIBRATION_ITEM;
    using KXS_CALIBRATION_TABLE = ::KXS_CALIBRATION_TABLE;
    using KXS_TARGET = ::KXS_TARGET;

    // Internal command codes of the KXS posters (shared with the messages).
    using enum KxsCommand;

    static constexpr int kWriteTimeoutMs = 1000;
    static constexpr int kReadDelayMs = 100;
    static constexpr int kLostLimit = 40;     // the read that finds the counter above it reports the loss
    static constexpr int kFailedReadLimit = 100; // the read that takes the count above it abandons the request
    // Answered turns in a row in which a pending mode switch or the active request
    // made no progress; then the driver gives up on them.
    static constexpr int kTurnLimit = 101;
    // Longest serial, address or remote-name data that fits one bus frame.
    static constexpr int kMaxBlockData = KXS::MAX_PAYLOAD - 4;

    CKxDeviceKXS();
    ~CKxDeviceKXS() override;

    // ---- posters (1 when posted, 0 when busy or refused; a refusal raises 129) ----
    int CmdGetParameters(int head);
    int CmdSetParameters(const KXS_PARAMETERS* parameters);
    int CmdSendBoardData(int flag);
    int CmdReset();
    int CmdRestart();
    int CmdQuit();
    int CmdDetector();
    int CmdGetFile(const char* localFile, const char* remoteName);
    int CmdBorder();
    int CmdFullBorder();
    int CmdSetCommBaudrate(int baud);
    int CmdGetSoftwareVersion();
    int CmdFullReset();
    int CmdGetSerialNumber(int head);
    int CmdSetSerialNumber(int head, const BYTE* data, int length);
    int CmdGetCameraParameters();
    int CmdSetCameraParameters(const KXS_CAMERA_PARAMETERS* parameters);
    int CmdGetRelayParameters();
    int CmdSetRelayParameters(const KXS_RELAY_PARAMETERS* parameters);
    int CmdFSCommand(const BYTE* request, int size) override;
    int CmdSetAddress(int head, const BYTE* data, int length);
    int CmdGetWidthTable();
    int CmdSetWidthTable(const KXS_WIDTH_TABLE* table);
    int CmdGetVoltageParameters();
    int CmdSetVoltageParameters(const BYTE* value);
    int CmdGetHzData(int raysWanted);
    int CmdSetHzData(const KXS_HZ_ARRAY* data);
    int CmdGetCalibrationTable(int index);
    int CmdSetCalibrationTable(const KXS_CALIBRATION_TABLE* table);
    int CmdGetLRFDisable();
    int CmdSetLRFDisable(const WORD* value);
    int CmdGetZoomTable();
    int CmdSetZoomTable(const KXS_BYTE_TABLE* table);
    int CmdGetTiltTable();
    int CmdSetTiltTable(const KXS_BYTE_TABLE* table);
    int CmdSetDoplerMask(const DOPLER_MASK& mask) override;

    // ---- notifications, implemented by the net device ----
    virtual void OnEvtReset() = 0;
    virtual void OnEvtFullReset() = 0;
    virtual void OnEvtRestart() = 0;
    virtual void OnEvtQuit() = 0;
    virtual void OnEvtGetParameters(const KXS_PARAMETERS* p) = 0;
    virtual void OnEvtSetParameters(const KXS_PARAMETERS* p) = 0;
    virtual void OnEvtGetSerialNumber(BYTE head, const BYTE* data, BYTE length) = 0;
    virtual void OnEvtSetSerialNumber(BYTE head, const BYTE* data, BYTE length) = 0;
    virtual void OnEvtSetAddress(BYTE head, const BYTE* data, BYTE length) = 0;
    virtual void OnEvtSetCommBaudrate(int baud) = 0;
    virtual void OnEvtGetSoftwareVersion(const char* text, BYTE length) = 0;
    virtual void OnEvtGetCameraParameters(const KXS_CAMERA_PARAMETERS* p) = 0;
    virtual void OnEvtSetCameraParameters(const KXS_CAMERA_PARAMETERS* p) = 0;
    virtual void OnEvtGetRelayParameters(const KXS_RELAY_PARAMETERS* p) = 0;
    virtual void OnEvtSetRelayParameters(const KXS_RELAY_PARAMETERS* p) = 0;
    virtual void OnEvtGetWidthTable(const KXS_WIDTH_TABLE* t) = 0;
    virtual void OnEvtSetWidthTable(const KXS_WIDTH_TABLE* t) = 0;
    virtual void OnEvtGetZoomTable(const KXS_BYTE_TABLE* t) = 0;
    virtual void OnEvtSetZoomTable(const KXS_BYTE_TABLE* t) = 0;
    virtual void OnEvtGetTiltTable(const KXS_BYTE_TABLE* t) = 0;
    virtual void OnEvtSetTiltTable(const KXS_BYTE_TABLE* t) = 0;
    virtual void OnEvtGetVoltageParameters(const BYTE* value) = 0;
    virtual void OnEvtSetVoltageParameters(const BYTE* value) = 0;
    virtual void OnEvtGetFile(BYTE result) = 0; // 0 refused by the sensor, 1 local file not opened, 2 done
    virtual void OnEvtGetFileProgress(int percent) = 0;
    virtual void OnEvtBorder(const float* values) = 0;     // two arrays of 360
    virtual void OnEvtBorderProgress(int ok, int value) = 0;
    virtual void OnEvtFullBorder(const float* values) = 0; // two arrays of 6000
    virtual void OnEvtFullBorderProgress(int ok, int value) = 0;
    virtual void OnEvtGetHzData(const KXS_HZ_ARRAY* data) = 0;
    virtual void OnEvtGetHzDataProgress(int percent) = 0;
    virtual void OnEvtSetHzData(const KXS_HZ_ARRAY* data) = 0;
    virtual void OnEvtSetHzDataProgress(int percent) = 0;
    virtual void OnEvtGetCalibrationTable(const KXS_CALIBRATION_TABLE* table) = 0;
    virtual void OnEvtGetCalibrationTableProgress(int percent) = 0;
    virtual void OnEvtSetCalibrationTable(const KXS_CALIBRATION_TABLE* table) = 0;
    virtual void OnEvtSetCalibrationTableProgress(int percent) = 0;
    virtual void OnEvtGetLRFDisable(const WORD* value) = 0;
    virtual void OnEvtSetLRFDisable(const WORD* value) = 0;
    virtual void OnEvtTarget(BYTE head, int kind, double angle, double distance, int width) = 0;
    virtual void OnEvtFlip(BYTE head, int value) = 0;
    virtual void OnEvtBlind(BYTE head, int code) = 0;
    virtual void OnEvtConnection(int established) = 0;
    virtual void OnEvtError(int technical, int type, const char* format, ...) __attribute__((format(printf, 4, 5))) = 0;
    virtual void OnEvtVoltage(int normal) = 0;
    virtual void OnEvtOperationMode(int mode) = 0;
    virtual void OnEvtCommunicationError(int flag) = 0;
    virtual void OnEvtCameraError(WORD code) = 0;
    virtual int OnEvtSwitchBaudRate(int baud) = 0;

    // ---- line turn ----
    // Writes one request frame: 1 and *delay = the read delay when written.
    int WriteProc(CKxProtocol* codec, int* delay) override;
    // Reads and handles one reply: 1 when a reply was read or a request abandoned.
    int ReadProc(CKxProtocol* codec, int delay, int flag) override;

    void OnPerformCmd();
    void SetOperationMode(int mode);

    // The bus address the frames carry (the net device's own when it has one).
    virtual BYTE BusAddressByte() const { return GetAddressByte(); }

    // State, for the net device and tests.
    int GetActiveRequest() const { return m_nActive; }
    int IsModeSwitchPending() const { return m_nModePending; }
    int GetRequestedMode() const { return m_nRequestedMode; }
    int GetOperationMode() const { return m_nOperationMode; }
    int IsConnected() const { return m_nConnected; }
    int IsState2Polling() const { return m_nState2Polling; }
    int GetBaudRate() const { return m_nBaudRate; }
    void SetAutoBaud(int on) { m_nAutoBaud = on; }
    // The folder the uploaded local files are taken from (the working folder by default).
    void SetUploadFolder(const std::string& folder) { m_sUploadFolder = folder; }
    const KXS_HZ_ARRAY& GetHzData() const { return m_hz; }
    const KXS_CALIBRATION_TABLE& GetCalibrationTable() const { return m_cal; }

protected:
    // Sends 129 for a request refused before it reached the wire.
    int Refuse(int code, const char* what);
    // Logs the poster by its full name and posts its code: 1 when posted.
    int Post(const char* name, int code, const char* text = "");
    // Posts a request that carries one record, refused when it is missing or does not fit.
    template <class T>
    int PostRecord(const char* name, int code, const T* record, T& stored, bool fits, const char* what);
    // Posts a request that carries a serial or address block.
    int PostBlock(const char* name, int code, int head, const BYTE* data, int length, const char* what);
    // A write or read that failed: communication error, loss and abandonment counts.
    int OnLinkFailure(int delay);
    // Asks the sensor for another device mode before the next request.
    void RequestMode(int mode)
    {
        m_nModePending = 1;
        m_nRequestedMode = mode;
    }
    void Progress() { m_bProgress = true; }
    // Ends the request with an answer that carries nothing, then study mode.
    void Answer(void (CKxDeviceKXS::*onEvent)(), const char* label)
    {
        OnPerformCmd();
        (this->*onEvent)();
        Study(label);
    }
    // Reads a record answer straight into its stored copy and reports it; false
    // (nothing stored) when the reply is too short.
    template <class T>
    bool AnswerRecord(KxsReader& r, bool get, T* record, void (CKxDeviceKXS::*onGet)(const T*),
                      void (CKxDeviceKXS::*onSet)(const T*), const char* label)
    {
        if (!r.Bytes(record, static_cast<int>(sizeof(T))))
            return false;
        Answer(get, record, onGet, onSet, label);
        return true;
    }
    // Logs what turned the operation mode and sets it.
    void ModeOn(const char* label, int mode);
    void Study(const char* label) { ModeOn(label, 2); }
    // Ends the request and reports its record: a get answer, or a set answer followed
    // by the study mode under the given label.
    template <class T>
    void Answer(bool get, const T* record, void (CKxDeviceKXS::*onGet)(const T*), void (CKxDeviceKXS::*onSet)(const T*),
                const char* label)
    {
        OnPerformCmd();
        if (get) {
            (this->*onGet)(record);
        } else {
            (this->*onSet)(record);
            Study(label);
        }
    }

    void PrepareRequest(int code);
    int BuildRequest(std::vector<BYTE>& p);
    int BuildCameraRequest(std::vector<BYTE>& p);
    void BuildHzRequest(std::vector<BYTE>& p);
    void BuildCalRequest(std::vector<BYTE>& p);
    void BuildFsRequest(std::vector<BYTE>& p);

    void HandleReply(const BYTE* d, int n);
    void HandleStream(int type, const BYTE* d, int n);
    void StartBorder(int code);
    void BuildBorderRequest(std::vector<BYTE>& p);
    void HandleBorder(const BYTE* d, int n);
    void HandleFullBorder(const BYTE* d, int n);
    void HandleUpload(const BYTE* d, int n);
    void HandleCamera(const BYTE* d, int n);
    void HandleUnsupported();
    void HandleGetHz(const BYTE* d, int n);
    void HandleSetHz(const BYTE* d, int n);
    void HandleGetCal(const BYTE* d, int n);
    void HandleSetCal(const BYTE* d, int n);
    void HandleFs(const BYTE* d, int n);
    void EndWithError(int code, const char* what, const KxsPacket& pk);
    void HzEnd(bool read);
    void HzNextRay(bool read);
    void HzPolygons(bool read);
    void HzNextPolygon(bool read);
    void HzPercent(int done);
    void CalPercent(int done, bool read);

    // ---- stored arguments and results ----
    BYTE m_bBoardData = 0;
    int m_nBaudRate = 0;
    // The running border scan's values, its first points then its second (null without one).
    static constexpr int kBorderPoints = 360;
    static constexpr int kFullBorderPoints = 6000;
    std::unique_ptr<float[]> m_pBorder;
    std::unique_ptr<float[]> m_pFullBorder;
    KXS_PARAMETERS m_parameters = {};
    KXS_SERIAL_BLOCK m_serial = {};
    KXS_SERIAL_BLOCK m_address = {};
    BYTE m_bVersionLength = 0;
    char m_szVersion[261] = {};
    std::string m_sLocalFile;
    std::string m_sRemoteName;
    std::string m_sUploadFolder = ".";
    int m_nRequestedMode = 1;
    KXS_CAMERA_PARAMETERS m_camera = {};
    KXS_RELAY_PARAMETERS m_relay = {};
    KXS_WIDTH_TABLE m_width = {};
    KXS_BYTE_TABLE m_zoom = {};
    KXS_BYTE_TABLE m_tilt = {};
    BYTE m_bVoltageParameter = 0;
    BYTE m_bVoltageNormal = 0;
    WORD m_wLRFDisable = 0;
    int m_nOperationMode = 0;

    // file-system exchange
    int m_nFsOffset = 0;
    int m_nFsRemaining = 0;
    BYTE m_bFsSeq = 0;
    BYTE m_fsBuffer[KXS::FS_BUFFER + 1] = {}; // the last byte stays 0: names end inside
    int m_nFsSending = 1;

    int m_nActive = 0;
    int m_nModePending = 1;

    int m_nFullBorderCount = 0;
    int m_nBorderCount = 0;
    int m_nFullBorderPercent = 0;
    int m_nBorderPercent = 0;

    // file upload
    BYTE m_bUploadState = 0;
    int m_nChunkLength = 0;
    BYTE m_chunk[64] = {};
    FILE* m_pUploadFile = nullptr;
    long m_nUploadSize = 0;
    long m_nUploadSent = 0;
    int m_nUploadPercent = 0;

    // idle polls
    int m_nState2Polling = 1;
    int m_nCameraCheck = 0;
    int m_nVoltageCheck = 0;

    // supervision
    int m_nFailedReads = 0;
    int m_nAutoBaud = 0;
    int m_nBaudIndex = 0;
    int m_nAutoBaudFailures = 0;
    int m_nConnected = 0;
    int m_nConnectionPending = 1;
    int m_nLost = 0;
    int m_nTurns = 0;
    bool m_bProgress = false;

    BYTE m_bLastWritten = 0;
    int m_nParametersRead = 0;

    // hidden-zone transfer
    enum : int { HZ_HEADER = 0, HZ_RAY = 1, HZ_RAY_LINE = 2, HZ_POLYGON = 3, HZ_POINT = 4, HZ_DONE = 5 };
    int m_nHzState = HZ_HEADER;
    BYTE m_bHzSeq = 0;
    int m_nHzRays = 0;     // rays in the transfer (0 without)
    int m_nHzPolygons = 0;
    int m_nHzRay = 0;
    int m_nHzLine = 0;
    int m_nHzLines = 0;    // lines of the current ray
    int m_nHzPolygon = 0;
    int m_nHzPoint = 0;
    int m_nHzPoints = 0;   // points of the current polygon
    int m_nHzPercent = -1;
    KXS_HZ_ARRAY m_hz;

    // calibration transfer
    enum : int { CT_HEADER = 0, CT_ITEM = 1, CT_DONE = 2 };
    int m_nCalState = CT_HEADER;
    BYTE m_bCalSeq = 0;
    int m_nCalItem = 0;
    int m_nCalCount = 0;
    KXS_CALIBRATION_TABLE m_cal;
    int m_nCalPercent = -1;

    int m_nReadDelay = kReadDelayMs;
    std::vector<KxsStreamItem> m_items; // reused per reply
};
