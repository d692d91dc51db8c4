/*
 * Puts an integer-style API on top of a CKxDioCard: the card answers 0 or an error code, and the
 * methods here turn that into 1 or 0, or 1, 0 and -1 for the wait. Create opens the board and
 * enables its input event, and Destroy undoes both in reverse order. In between, reads and writes
 * pass CheckHandle first and then go to the card with m_hDevice, where 0 means closed. Failures of
 * card calls that go through LogFailure leave their text in m_szLastError for GetLastErrorText.
 */
#include "drivers/pci1762/KxAdvantechPCI1762.h"

#include "core/base/KxLogger.h"

#include <cstdio>
#include <string>

KX_BUILD_STAMP();

namespace {
constexpr int kEventInputChange = 1;
}

CKxAdvantechPCI1762::CKxAdvantechPCI1762() : m_pCard(CKxDioCard::CreateDefault())
{
    CKxLogger::Log(4, KX_INFO, this, "CKxAdvantechPCI1762::CKxAdvantechPCI1762", "%s", "");
}

CKxAdvantechPCI1762::~CKxAdvantechPCI1762()
{
    CKxLogger::Log(4, KX_INFO, this, "CKxAdvantechPCI1762::~CKxAdvantechPCI1762", "%s", "");
    // m_pCard is a member and so still alive in the destructor body, which lets Destroy reach the
    // card.
    Destroy();
}

void CKxAdvantechPCI1762::SetCard(std::unique_ptr<CKxDioCard> card)
{
    // A null card is ignored and the present one stays, so m_pCard can be used elsewhere without a
    // null check.
    if (!card)
        return;
    // The handle belongs to the old card, so the board must be closed through that card before it
    // is replaced.
    Destroy();
    m_pCard = std::move(card);
}

void CKxAdvantechPCI1762::LogFailure(const char* function, const char* what, int code)
{
    const std::string text = m_pCard->ErrorText(code);
    // The text is cut to fit the 256-byte buffer. A rejected bit write gives "DRV_DioWriteBit
    // failed with <invalid port or bit>".
    std::snprintf(m_szLastError, sizeof m_szLastError, "%s failed with <%s>", what, text.c_str());
    CKxLogger::Log(0, KX_ERROR, this, function, "%s", m_szLastError);
}

bool CKxAdvantechPCI1762::CheckHandle(const char* function)
{
    if (m_hDevice != 0)
        return true;
    std::snprintf(m_szLastError, sizeof m_szLastError, "%s", "Device handle is not valid");
    CKxLogger::Log(0, KX_WARNING, this, function, "Device handle is not valid");
    return false;
}

int CKxAdvantechPCI1762::Create(int deviceNumber)
{
    // Calling Create on an open board closes that one first, so its handle is not lost.
    Destroy();
    int rc = m_pCard->Open(deviceNumber, &m_hDevice);
    if (rc != 0)
    {
        m_hDevice = 0;
        LogFailure("CKxAdvantechPCI1762::Create", "DRV_DeviceOpen", rc);
        return 0;
    }
    rc = m_pCard->EnableEvent(m_hDevice, kEventInputChange, 1, 1);
    if (rc != 0)
    {
        // The text is fetched before the close, because a failing Close can replace the error text
        // the card keeps.
        LogFailure("CKxAdvantechPCI1762::Create", "DRV_EnableEvent", rc);
        // A failed creation leaves no board half open behind it.
        m_pCard->Close(&m_hDevice);
        m_hDevice = 0;
        return 0;
    }
    m_nEventEnabled = 1;
    return 1;
}

void CKxAdvantechPCI1762::Destroy()
{
    if (m_hDevice == 0)
        return;
    if (m_nEventEnabled)
    {
        // A failure to disable the event is logged and does not stop the close below.
        const int rc = m_pCard->EnableEvent(m_hDevice, kEventInputChange, 0, 1);
        if (rc != 0)
            LogFailure("CKxAdvantechPCI1762::Destroy", "DRV_EnableEvent", rc);
        m_nEventEnabled = 0;
    }
    m_pCard->Close(&m_hDevice);
    // The result of Close is not checked. Zeroing the handle marks the board closed here whatever
    // the card answered.
    m_hDevice = 0;
}

int CKxAdvantechPCI1762::WaitForEvent(int ms)
{
    if (!CheckHandle("CKxAdvantechPCI1762::WaitForEvent"))
        return -1;
    WORD type = 0;
    // A time-out is a normal outcome and becomes 0, while other codes become -1. Neither changes
    // m_szLastError.
    const int rc = m_pCard->CheckEvent(m_hDevice, &type, ms);
    if (rc == 0)
        return 1;
    return rc == CKxDioCard::kErrTimeout ? 0 : -1;
}

int CKxAdvantechPCI1762::SetDirectOutput(int pin, int state)
{
    if (!CheckHandle("CKxAdvantechPCI1762::SetDirectOutput"))
        return 0;
    // Pin 11 becomes port 1, bit 3. There is no range check here: pin 16 would give port 2, which
    // the card rejects as a bad argument.
    const int rc = m_pCard->WriteBit(m_hDevice, pin / 8, pin % 8, state);
    if (rc != 0)
    {
        LogFailure("CKxAdvantechPCI1762::SetDirectOutput", "DRV_DioWriteBit", rc);
        return 0;
    }
    return 1;
}

int CKxAdvantechPCI1762::SetDirectOutputAll(WORD mask, WORD state)
{
    if (!CheckHandle("CKxAdvantechPCI1762::SetDirectOutputAll"))
        return 0;
    // The 16 bits go out as two separate writes, low byte first. Mask 0x0180 with state 0x0100
    // clears bit 7 of port 0 and sets bit 0 of port 1. If the second write fails, port 0 keeps its
    // new state although the result is 0.
    int rc = m_pCard->WritePort(m_hDevice, 0, mask & 0xFF, state & 0xFF);
    if (rc != 0)
    {
        LogFailure("CKxAdvantechPCI1762::SetDirectOutputAll", "DRV_DioWritePortByte for first part",
                   rc);
        return 0;
    }
    rc = m_pCard->WritePort(m_hDevice, 1, (mask >> 8) & 0xFF, (state >> 8) & 0xFF);
    if (rc != 0)
    {
        LogFailure("CKxAdvantechPCI1762::SetDirectOutputAll", "DRV_DioWritePortByte for second part",
                   rc);
        return 0;
    }
    return 1;
}

int CKxAdvantechPCI1762::ReadBothPorts(const char* function, const char* call, PortRead read, int* out)
{
    if (!CheckHandle(function))
        return 0;
    if (!out)
    {
        CKxLogger::Log(0, KX_WARNING, this, function, "Passed NULL pointer for output");
        return 0;
    }
    WORD port[2] = {0, 0};
    static const char* const part[2] = {"first", "second"};
    for (int i = 0; i < 2; ++i)
    {
        // The member pointer selects the direction and still dispatches virtually to the installed
        // card. The bytes are gathered locally, so out is untouched unless both reads succeed;
        // 0x05 and 0x80 combine to 0x8005.
        const int rc = (m_pCard.get()->*read)(m_hDevice, i, &port[i]);
        if (rc != 0)
        {
            LogFailure(function, (std::string(call) + " for " + part[i] + " part").c_str(), rc);
            return 0;
        }
    }
    *out = (port[0] & 0xFF) | ((port[1] & 0xFF) << 8);
    return 1;
}

// The mask is ignored and all 16 bits are returned.
int CKxAdvantechPCI1762::GetDirectOutputAll(WORD /*mask*/, int* out)
{
    return ReadBothPorts("CKxAdvantechPCI1762::GetDirectOutputAll", "DRV_DioGetCurrentDOByte",
                         &CKxDioCard::ReadOutputPort, out);
}

int CKxAdvantechPCI1762::GetDirectInputAll(WORD /*mask*/, int* out)
{
    return ReadBothPorts("CKxAdvantechPCI1762::GetDirectInputAll", "DRV_DioReadPortByte", &CKxDioCard::ReadInputPort,
                         out);
}
