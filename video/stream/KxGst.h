// The few GStreamer helpers every stream shares: one process-wide init, the frame
// header a caps description gives, and a bounded state change.
#pragma once

#include "core/gui/KxGdi.h"

#include <gst/gst.h>

#include <string>

// gst_init once per process; FALSE (logged) when GStreamer cannot start.
BOOL KxGstInit();

// The packed-bitmap header of a raw BGR frame: top-down rows (negative height), rows
// padded to 4 bytes. FALSE for anything else.
BOOL KxGstHeaderFromCaps(const GstCaps* caps, BITMAPINFOHEADER* header, int* stride);

// Sets the state and waits for it at most tries x stepMs; TRUE once reached. Never loops
// without bound: a sink that never settles is reported, not waited for.
BOOL KxGstSetState(GstElement* element, GstState state, int tries = 5, int stepMs = 1000);

// The text of the first error or warning waiting on the element's bus ("" when none);
// the messages before it are dropped.
std::string KxGstPopError(GstElement* element);

// Our error code for a failed GStreamer call, where a log line wants a number.
inline constexpr unsigned long KX_GST_FAILED = 0x80004005ul;
