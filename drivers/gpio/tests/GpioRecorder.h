// A GPIO driver whose notifications are recorded, for driving passes by hand.
#pragma once

#include "drivers/gpio/KxDeviceGPIO.h"

#include <cstdarg>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace gpiotest {

// Turns a driver's notifications into plain values that a test can compare. Recorder overrides the
// OnEvt methods of whichever driver it is built on and appends one Note for each call, in call
// order; Take hands the batch over and starts a new one. HookedGPIO also records the InputChanged
// hook, in a list of its own that Take leaves alone.
struct Note
{
    std::string what; // "set", "get", "getall-out", "in", "getall-in", "change", "error"
    int pin = 0;      // the error code for "error", the count for lists
    int value = 0;
    std::string text; // the error text
    std::vector<int32_t> list;

    // The list is not compared, so two list notes with equal counts are equal here; check the list
    // separately.
    bool operator==(const Note& o) const
    {
        return what == o.what && pin == o.pin && value == o.value && text == o.text;
    }
};

inline std::ostream& operator<<(std::ostream& os, const Note& n)
{
    return os << "{" << n.what << "," << n.pin << "," << n.value << (n.text.empty() ? "" : "," + n.text) << "}";
}

template <class Driver>
class Recorder : public Driver
{
public:
    std::vector<Note> notes;
    std::vector<std::pair<int, int>> hooked; // InputChanged calls

    std::vector<Note> Take()
    {
        std::vector<Note> out;
        out.swap(notes);
        return out;
    }

    // The format attribute counts the implicit this as argument 1, which makes format number 3.
    // Text beyond 259 characters is cut.
    int OnEvtCommandError(int code, const char* format, ...) override __attribute__((format(printf, 3, 4)))
    {
        char text[260];
        va_list ap;
        va_start(ap, format);
        std::vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        notes.push_back(Note{"error", code, 0, text, {}});
        return 1;
    }
    int OnEvtSetOutput(int pin, int value) override { return Add("set", pin, value); }
    int OnEvtGetOutput(int pin, int value) override { return Add("get", pin, value); }
    int OnEvtGetOutputAll(const int32_t* list) override { return AddList("getall-out", list); }
    int OnEvtGetInput(int pin, int value) override { return Add("in", pin, value); }
    int OnEvtGetInputAll(const int32_t* list) override { return AddList("getall-in", list); }
    int OnEvtInputChange(int pin, int value) override { return Add("change", pin, value); }

private:
    int Add(const char* what, int pin, int value)
    {
        notes.push_back(Note{what, pin, value, "", {}});
        return 1;
    }
    int AddList(const char* what, const int32_t* list)
    {
        Note n{what, list[0], 0, "", {}};
        // The first element is the number of pairs, so a count of 4 copies 1 + 2 * 4 = 9 integers.
        n.list.assign(list, list + 1 + 2 * list[0]);
        notes.push_back(n);
        return 1;
    }
};

// The base driver with its hook recorded.
class HookedGPIO : public Recorder<CKxDeviceGPIO>
{
public:
    // The base version is not called, so it has no effect in this class.
    void InputChanged(int pin, int level) override { hooked.emplace_back(pin, level); }
};

} // namespace gpiotest
