// The step state machine the serial makes share: the running command and its step, the
// missed replies, the position retries, and whether the command came from the mailbox
// (a make's own initialisation or recovery must not free it).
#pragma once

#include "drivers/ptz/base/KxDevicePTZ.h"

class CKxDevicePTZSteps : public CKxDevicePTZ
{
public:
    int GetState() const { return m_nState; }
    int GetStep() const { return m_nStep; }
    int GetNoReplyCount() const { return m_nNoReply; }

protected:
    // Takes the next posted command, 0 when none; a taken one starts without misses.
    int StartCommand();
    // A command the make does not implement: 129 UNSUPPORTED, then an idle poll.
    int Unsupported(int* delay);
    // Focus, which the make does not implement yet: text (its own wording) logged as a
    // warning from where, then Unsupported.
    int UnsupportedFocus(const char* where, int* delay, const char* text = "CMD_FOCUS is not supported yet");
    // A position command starts at step, without retries yet.
    void StartSetPTZ(int step);
    // Starts a taken code of the plain vocabulary: get, moves, a position at step 0 (the
    // make normalised it) and iris at step 1; others are unsupported. 0: none, *delay set.
    int StartPlain(int code, const char* where, int* delay);
    // Ends the running command; only one taken from the mailbox frees it.
    void Done();
    // Ends a move, iris or wiper command and reports its stored arguments; 0 for others.
    int DoneReport();
    // Counts a missed reply: past limit misses the command ends and its code is returned.
    int CountMiss(int limit = KX_PTZ_MISS_LIMIT);
    // Ends the running command unconfirmed (129 NO RESPONSE when taken); returns its code.
    int EndNoResponse();
    // A position answer: it is the position, the command ends and is reported.
    void DoneGetPTZ(int pan, int tilt, int zoom);
    // A position read back: 1 when off by tolerance or more and a retry is left (counted);
    // otherwise it is the position, the command ends and is reported, 0.
    int CheckPosition(int pan, int tilt, int zoom, int tolerance, int retries);

    int m_nState = 0;
    int m_nStep = 0;
    int m_nNoReply = 0;
    int m_nRetry = 0;
    int m_nTaken = 0;
};
