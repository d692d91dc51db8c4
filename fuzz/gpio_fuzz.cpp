// Pin lists of GPIO events (133, 135) as they arrive in a message block.
#include "drivers/gpio/KxNetMessageGPIO.h"

#include <cstdint>
#include <cstring>
#include <vector>

// Loads the input as a message block, then reads back each pin state and the single-pin value, so
// a wrong length or count shows as a bad memory access.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    CKxNetMessageGPIO msg;
    std::vector<BYTE> block(data, data + size);
    if (!msg.SetData(block.data(), static_cast<int>(block.size()), 1))
        return 0;
    int count = 0;
    const BYTE* states = msg.GetPinStates(&count);
    if (!states)
        return 0;
    // Volatile stops the compiler from dropping reads whose results nobody uses.
    volatile long sum = 0;
    for (int i = 0; i < count; ++i)
    {
        int pin = 0;
        int value = 0;
        CKxNetMessageGPIO::GetPinState(states, i, &pin, &value);
        sum = sum + (pin ^ value);
    }
    int pin = 0;
    int value = 0;
    msg.GetPinValue(&pin, &value);
    return 0;
}
