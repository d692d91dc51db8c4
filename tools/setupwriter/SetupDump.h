// The configuration tree as text, one line per object, pin and template.
#pragma once

#include "site/config/ObjectFactory.h"

#include <string>

namespace setupwriter {

std::string DumpDevice(const OFNS::COFDevice& device);
std::string DumpTemplate(const OFNS::COFTemplateDC& t);
std::string DumpFactory(const OFNS::CObjectFactory& factory);

} // namespace setupwriter
