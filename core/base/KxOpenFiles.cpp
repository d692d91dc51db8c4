/*
 * Passes the platform layer's result straight to the caller and logs it on the way: a negative one
 * as an error with errno's text, any other as information.
 */
#include "core/base/KxOpenFiles.h"

#include "core/base/KxLogger.h"
#include "platform/Descriptors.h"

#include <cerrno>
#include <cstring>

KX_BUILD_STAMP();

int64_t KxRaiseOpenFileLimit()
{
    const int64_t limit = plat::RaiseOpenFileLimit();
    if (limit < 0)
        CKxLogger::Log(0, KX_ERROR, nullptr, "KxRaiseOpenFileLimit", "Open files limit cannot be read: %s",
                       std::strerror(errno));
    else
        CKxLogger::Log(0, KX_INFO, nullptr, "KxRaiseOpenFileLimit", "Open files limit %lld",
                       static_cast<long long>(limit));
    return limit;
}
