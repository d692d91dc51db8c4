// What the setup reading has to tell the operator ("Incompatible version", a file that
// cannot be read). The console shows it in a message box; tests collect it.
#pragma once

#include <string>

namespace OFNS {

class ISetupNotifier
{
public:
    virtual ~ISetupNotifier() = default;
    // A message box with no caption and an OK button.
    virtual void ShowMessage(const std::string& text) = 0;
};

} // namespace OFNS
