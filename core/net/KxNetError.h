// Codes printed in the "Exception 0x%08X" lines of the line threads and codecs.
#pragma once

#include "core/base/KxException.h"
