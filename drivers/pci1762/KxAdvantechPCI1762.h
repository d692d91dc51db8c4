// The PCI-1762 relay and isolated-input board: 16 inputs and 16 relays in two 8-bit
// ports per direction (pin n is bit n mod 8 of port n / 8), over the card interface.
#pragma once

#include "drivers/pci1762/KxDioCard.h"
#include "platform/WinTypes.h"

#include <memory>

class CKxAdvantechPCI1762
{
public:
    CKxAdvantechPCI1762();
    virtual ~CKxAdvantechPCI1762();
    CKxAdvantechPCI1762(const CKxAdvantechPCI1762&) = delete;
    CKxAdvantechPCI1762& operator=(const CKxAdvantechPCI1762&) = delete;

    // Opens the board and enables its input event; 1 on success.
    int Create(int deviceNumber);
    // Disables the event and closes the board.
    void Destroy();

    // 1 when an input event came within ms, 0 when none came, -1 when the wait failed.
    int WaitForEvent(int ms);
    int SetDirectOutput(int pin, int state);
    int SetDirectOutputAll(WORD mask, WORD state);
    int GetDirectOutputAll(WORD mask, int* out);
    int GetDirectInputAll(WORD mask, int* out);

    int IsOpen() const { return m_hDevice != 0; }
    int EventsEnabled() const { return m_nEventEnabled; }
    // The text of the last failed card call (for the command-error event).
    const char* GetLastErrorText() const { return m_szLastError; }

    // The backend; replace it only while the board is closed. Not null.
    CKxDioCard& GetCard() { return *m_pCard; }
    void SetCard(std::unique_ptr<CKxDioCard> card);

private:
    bool CheckHandle(const char* function);
    // Logs "<what> failed with <card text>" and keeps the text.
    void LogFailure(const char* function, const char* what, int code);
    // Port 0 and then port 1 of one direction into out (port 1 in bits 8..15); call names
    // the library call in the failure texts.
    using PortRead = int (CKxDioCard::*)(DWORD, int, WORD*);
    int ReadBothPorts(const char* function, const char* call, PortRead read, int* out);

    DWORD m_hDevice = 0;
    int m_nEventEnabled = 0;
    std::unique_ptr<CKxDioCard> m_pCard;
    char m_szLastError[256] = {};
};
