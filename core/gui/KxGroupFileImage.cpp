// The picture half of the group file: it needs Qt Gui, so it lives with the images.
#include "core/files/KxGroupFile.h"

#include "core/base/KxLogger.h"
#include "platform/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <QImage>

KX_BUILD_STAMP();

BOOL CKxGroupFile::LoadImage(const char* name, QImage& image) const
{
    image = QImage();
    if (!name)
        return FALSE;
    // Straight from memory: no temporary file for a picture member.
    std::vector<BYTE> data;
    if (ReadMember(name, data))
    {
        if (!image.loadFromData(data.data(), static_cast<int>(data.size())))
        {
            CKxLogger::Log(0, KX_ERROR, this, "CKxGroupFile::LoadImage", "Member %s of %s is no picture", name,
                           m_strPath.c_str());
            return FALSE;
        }
        return TRUE;
    }
    // Not a member: the name may be a plain picture file on disk, read as any other file
    // so that a FIFO or a device there is refused rather than waited on.
    if (!plat::ReadFile(name, data))
    {
        if (errno != ENOENT)
        {
            const int err = errno;
            CKxLogger::Log(0, KX_ERROR, this, "CKxGroupFile::LoadImage", "Cannot read %s: %s", name,
                           plat::FileErrorText(err));
        }
        return FALSE;
    }
    return image.loadFromData(data.data(), static_cast<int>(std::min<size_t>(data.size(), INT32_MAX))) ? TRUE
                                                                                                      : FALSE;
}
