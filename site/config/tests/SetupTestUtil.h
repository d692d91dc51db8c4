// Helpers of the setup-file tests: hex fixtures typed from the file tables, and a
// notifier that keeps what the operator would have been shown.
#pragma once

#include "site/config/SetupNotifier.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

// "0A FF 00{12}": bytes in hex, a "{N}" after a byte repeats it N times in all.
inline std::vector<uint8_t> Hex(const std::string& text)
{
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        if (i + 1 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i])) ||
            !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            throw std::invalid_argument("bad hex near " + text.substr(i, 8));
        const auto byte = static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16));
        i += 2;
        size_t repeat = 1;
        if (i < text.size() && text[i] == '{') {
            const size_t end = text.find('}', i);
            if (end == std::string::npos)
                throw std::invalid_argument("unclosed repeat");
            repeat = std::stoul(text.substr(i + 1, end - i - 1));
            i = end + 1;
        }
        out.insert(out.end(), repeat, byte);
    }
    return out;
}

inline std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct CollectingNotifier : OFNS::ISetupNotifier
{
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::vector<std::string> messages;
};
