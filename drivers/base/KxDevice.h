// Driver base: the one-slot command mailbox every protocol driver shares.
#pragma once

#include "core/net/KxNetMessage.h"

// printf checking; repeat it on every override (clang does not inherit it):
//   int OnEvtCommandError(int code, const char* format, ...) override KX_PRINTF_FORMAT(3, 4);
#define KX_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))

class CKxDevice
{
public:
    CKxDevice() = default;
    virtual ~CKxDevice() = default;

    // Implemented by the net device: builds 129 {code, text} and sends it up.
    virtual int OnEvtCommandError(int code, const char* format, ...) KX_PRINTF_FORMAT(3, 4) = 0;

    // 0 when busy; otherwise the command waits for the driver: 1.
    int PostCommand(int code);
    // 0 when nothing is pending; otherwise the code (the driver stays busy).
    int TakeCommand();
    // The command has been carried out or has failed.
    void SetReady() { m_nReady = 1; }
    int IsReady() const { return m_nReady; }
    int GetCommand() const { return m_nCommand; }
    int IsPending() const { return m_nPending; }

protected:
    int m_nReady = 1;
    int m_nCommand = 0;
    int m_nPending = 0;
};

// Texts of the command-error event.
inline constexpr const char* KX_TEXT_UNKNOWN_COMMAND = "UNKNOWN COMMAND";
inline constexpr const char* KX_TEXT_UNSUPPORTED = "UNSUPPORTED";
inline constexpr const char* KX_TEXT_UNSUPPORTED_COMMAND = "UNSUPPORTED COMMAND";
inline constexpr const char* KX_TEXT_SPY_MODE = "SPY MODE";
inline constexpr const char* KX_TEXT_NO_RESPONSE = "NO RESPONSE";
inline constexpr const char* KX_TEXT_BAD_ARGUMENTS = "BAD ARGUMENTS";
