// A modem under test that notes the call callbacks it gets, for either line (the line
// service's or the AT modem's).
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace phonetest {

template <class Modem>
class CallNotes : public Modem
{
public:
    std::vector<std::string> Seen()
    {
        std::lock_guard<std::mutex> g(m);
        return seen;
    }
    std::vector<int> Digits()
    {
        std::lock_guard<std::mutex> g(m);
        return digits;
    }

protected:
    void Note(const char* s)
    {
        std::lock_guard<std::mutex> g(m);
        seen.emplace_back(s);
    }
    void OnModemConnect() override { Note("connect"); }
    void OnModemBusy() override { Note("busy"); }
    void OnModemDisconnect() override { Note("disconnect"); }
    void OnModemDigit(int d) override
    {
        std::lock_guard<std::mutex> g(m);
        digits.push_back(d);
    }

private:
    std::mutex m;
    std::vector<std::string> seen;
    std::vector<int> digits;
};

} // namespace phonetest
