/*
 * Connects a GPIO driver with the messages of its node. ServeOneRequest takes one message, notes
 * its sender as the destination of m_OutMsg and posts the matching command. The answer follows
 * when the driver's notifications reach SendPair, SendList or SendError. Request and answer share
 * m_OutMsg, so a command must be answered before the next message is taken.
 */
#include "drivers/gpio/KxGPIONet.h"

#include "core/base/KxLogger.h"
#include "core/net/KxNetObject.h"

KX_BUILD_STAMP();

CKxGPIONet::CKxGPIONet(CKxNetObject& node, CKxDeviceGPIO& driver) : m_node(node), m_driver(driver)
{
}

int CKxGPIONet::ServeOneRequest(const char* threadFunction)
{
    // The order matters: while the driver is not ready, nothing is popped and the message stays
    // queued.
    if (!m_driver.IsReady() || !m_node.PopMessage(m_InMsg))
        return 0;
    // Set before the code is looked at, because the error for an unknown command also goes to this
    // sender.
    m_OutMsg.SetDestination(m_InMsg.GetSource());
    if (!m_InMsg.HasData())
        return 1;
    int pin = 0;
    int value = 0;
    int posted = 1;
    switch (const int code = m_InMsg.GetCode())
    {
    case CKxNetMessageGPIO::CMD_GET_INPUT:
        if (!m_InMsg.GetPinValue(&pin, &value))
        {
            CKxLogger::Log(0, KX_ERROR, &m_node, threadFunction, "m_InMsg.GetInput failed");
            return 1;
        }
        posted = m_driver.CmdGetInput(pin);
        break;
    case CKxNetMessageGPIO::CMD_GET_INPUT_ALL:
        posted = m_driver.CmdGetInputAll();
        break;
    case CKxNetMessageGPIO::CMD_GET_OUTPUT:
    case CKxNetMessageGPIO::CMD_SET_OUTPUT:
        if (!m_InMsg.GetPinValue(&pin, &value))
        {
            CKxLogger::Log(0, KX_ERROR, &m_node, threadFunction, "m_InMsg.GetOutput failed");
            return 1;
        }
        posted = code == CKxNetMessageGPIO::CMD_GET_OUTPUT ? m_driver.CmdGetOutput(pin)
                                                           : m_driver.CmdSetOutput(pin, value);
        break;
    case CKxNetMessageGPIO::CMD_GET_OUTPUT_ALL:
        posted = m_driver.CmdGetOutputAll();
        break;
    default:
        // Answered at once, without posting a command to the driver.
        m_driver.OnEvtCommandError(-1, "%s", KX_TEXT_UNKNOWN_COMMAND);
        return 1;
    }
    // A refused command (bad pin) gets no answer; say so in the log at least.
    if (!posted)
        CKxLogger::Log(0, KX_WARNING, &m_node, threadFunction, "command %d refused (pin %d)", m_InMsg.GetCode(),
                       pin);
    return 1;
}

int CKxGPIONet::SendPair(int code, int pin, int value, const char* name, bool unsolicited)
{
    CKxLogger::Log(8, KX_INFO, &m_node, name, "%d,%d", pin, value);
    const int parent = m_nParentID.load();
    // An input change answers no request. Its own message keeps the destination in m_OutMsg intact
    // for an answer still due. With no parent recorded (-1) it falls through to m_OutMsg and the
    // last requester.
    if (unsolicited && parent >= 0)
    {
        CKxNetMessageGPIO msg;
        msg.SetSource(m_node.GetID());
        msg.SetDestination(parent);
        return msg.BuildPair(code, pin, value) ? m_node.SendMessageToParent(msg) : 0;
    }
    m_OutMsg.SetSource(m_node.GetID());
    return m_OutMsg.BuildPair(code, pin, value) ? m_node.SendMessageToParent(m_OutMsg) : 0;
}

int CKxGPIONet::SendList(int code, const int32_t* list, const char* name)
{
    // A null list is logged as -1 and then refused by BuildList, so 0 is returned.
    CKxLogger::Log(8, KX_INFO, &m_node, name, "%d", list ? list[0] : -1);
    m_OutMsg.SetSource(m_node.GetID());
    return m_OutMsg.BuildList(code, list) ? m_node.SendMessageToParent(m_OutMsg) : 0;
}

int CKxGPIONet::SendError(int code, const char* format, va_list args, const char* name)
{
    m_OutMsg.SetSource(m_node.GetID());
    if (!m_OutMsg.BuildEvtError(code, format, args))
        return 0;
    const int r = m_node.SendMessageToParent(m_OutMsg);
    CKxLogger::Log(8, KX_INFO, &m_node, name, "%d", code);
    return r;
}
