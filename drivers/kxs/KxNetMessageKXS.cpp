/*
 * Packs hidden-zone and calibration data into tree messages and reads it back. The two builders
 * encode into a byte vector and pass it to one helper, which gives the message its own copy; the
 * two readers decode the message's data and size in place. All four catch every exception, log it
 * and return 0, so callers need only test the result.
 */
#include "drivers/kxs/KxNetMessageKXS.h"

#include "core/base/KxException.h"
#include "core/base/KxLogger.h"
#include "drivers/kxs/KxKxsWire.h"

#include <cstdlib>
#include <cstring>

KX_BUILD_STAMP();

namespace {

// Copies the encoded block into malloc memory and hands that to the message. On success nothing is
// freed here, because the message holds the block from then on; when Build refuses it, the block
// still belongs to this function and is freed before 0 is returned.
int Adopt(CKxNetMessageKXS& msg, int code, const std::vector<BYTE>& block)
{
    BYTE* p = static_cast<BYTE*>(std::malloc(block.size()));
    if (!p)
        return 0;
    std::memcpy(p, block.data(), block.size());
    if (!msg.Build(code, p, static_cast<int>(block.size()), 0)) {
        std::free(p);
        return 0;
    }
    return 1;
}

} // namespace

int CKxNetMessageKXS::BuildHzDataCommand(int code, const KXS_HZ_ARRAY& data)
{
    try {
        return Adopt(*this, code, KxsEncodeHzPayload(code, data));
    } catch (...) {
        KxLogException(0, KX_ERROR, this, "CKxNetMessageKXS::BuildHzDataCommand");
        return 0;
    }
}

int CKxNetMessageKXS::BuildCalibrationTableCommand(int code, const KXS_CALIBRATION_TABLE& table)
{
    try {
        return Adopt(*this, code, KxsEncodeCalPayload(code, table));
    } catch (...) {
        KxLogException(0, KX_ERROR, this, "CKxNetMessageKXS::BuildCalibrationTableCommand");
        return 0;
    }
}

int CKxNetMessageKXS::GetEvtGetHzData(KXS_HZ_ARRAY& data) const
{
    try {
        if (KxsDecodeHzPayload(m_pData, m_nSize, data))
            return 1;
        CKxLogger::Log(0, KX_ERROR, this, "CKxNetMessageKXS::GetEvtGetHzData", "bad hidden-zone block of %d bytes",
                       m_nSize);
        return 0;
    } catch (...) {
        KxLogException(0, KX_ERROR, this, "CKxNetMessageKXS::GetEvtGetHzData");
        return 0;
    }
}

int CKxNetMessageKXS::GetCmdSetCalibrationTable(KXS_CALIBRATION_TABLE& table) const
{
    try {
        if (KxsDecodeCalPayload(m_pData, m_nSize, table))
            return 1;
        CKxLogger::Log(0, KX_ERROR, this, "CKxNetMessageKXS::GetCmdSetCalibrationTable",
                       "bad calibration block of %d bytes", m_nSize);
        return 0;
    } catch (...) {
        KxLogException(0, KX_ERROR, this, "CKxNetMessageKXS::GetCmdSetCalibrationTable");
        return 0;
    }
}
