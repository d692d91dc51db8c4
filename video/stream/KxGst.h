// The few GStreamer helpers every stream shares: one process-wide init, the frame
// header a caps description gives, and a bounded state change.
#pragma once

#include "core/gui/KxGdi.h"

#include <gst/gst.h>

#include <string>
#include <vector>

// gst_init once per process; FALSE (logged) when GStreamer cannot start.
BOOL KxGstInit();

// The packed-bitmap header of a raw BGR frame: top-down rows (negative height), rows
// padded to 4 bytes. FALSE for anything else.
BOOL KxGstHeaderFromCaps(const GstCaps* caps, BITMAPINFOHEADER* header, int* stride);

// The frame bytes as DIB rows for a header from KxGstHeaderFromCaps: the buffer itself
// when its rows are packed alike, else a repacked copy in scratch. Null when the buffer
// is too short for stride and rows (a bad stride or size is never read past).
const BYTE* KxGstPackFrame(const BITMAPINFOHEADER& header, int stride, const BYTE* data, size_t size,
                           std::vector<BYTE>& scratch);

// Sets the state and waits for it at most tries x stepMs; TRUE once reached. Never loops
// without bound: a sink that never settles is reported, not waited for.
BOOL KxGstSetState(GstElement* element, GstState state, int tries = 5, int stepMs = 1000);

// The text of the first error or warning waiting on the element's bus ("" when none);
// the messages before it are dropped.
std::string KxGstPopError(GstElement* element);

// Our error code for a failed GStreamer call, where a log line wants a number.
inline constexpr unsigned long KX_GST_FAILED = 0x80004005ul;
