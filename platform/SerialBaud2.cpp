// termios2 rates: its own translation unit, asm/termbits.h clashes with termios.h.
#include "platform/SerialPort.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace plat {

bool SerialSetBaudOther(int fd, int baud)
{
    if (fd < 0 || baud <= 0)
        return false;
    struct termios2 t {};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return false;
    // BOTHER in both rate fields makes the kernel take the numbers in c_ospeed and c_ispeed, so
    // 250000 is asked for as it stands; the framing bits stay.
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = static_cast<speed_t>(baud);
    t.c_ospeed = static_cast<speed_t>(baud);
    return ::ioctl(fd, TCSETS2, &t) == 0;
}

int SerialGetBaudOther(int fd)
{
    struct termios2 t {};
    if (fd < 0 || ::ioctl(fd, TCGETS2, &t) != 0)
        return 0;
    // termios2 gives a plain number here, also after a standard rate was set.
    return static_cast<int>(t.c_ospeed);
}

} // namespace plat
