/*
 * Finds out what kind of exception is being handled by rethrowing it and catching it again by
 * type; with no exception in flight, the bare throw would end the program through std::terminate.
 */
#include "core/base/KxException.h"

#include "core/base/KxLogger.h"

#include <exception>

KX_BUILD_STAMP();

DWORD KxCurrentExceptionCode()
{
    try {
        throw;
    } catch (const std::exception&) {
        return KX_EXCEPTION_STD;
    } catch (...) {
        return KX_EXCEPTION_UNKNOWN;
    }
}

void KxLogException(int level, int kind, const void* object, const char* function)
{
    try {
        throw;
    } catch (const std::exception& e) {
        CKxLogger::Log(level, kind, object, function, "Exception 0x%08X", KX_EXCEPTION_STD);
        // A call at level 0 logs the code at 0 but what() at 4.
        CKxLogger::Log(level > 4 ? level : 4, KX_INFO, object, function, "C++ Exception: %s", e.what());
    } catch (...) {
        CKxLogger::Log(level, kind, object, function, "Exception 0x%08X", KX_EXCEPTION_UNKNOWN);
    }
}
