// Where the alarm sounder's sound goes: ALSA in the console, a recorder in tests.
#pragma once

#include "platform/Event.h"

#include <string>

class CAlarmSink
{
public:
    virtual ~CAlarmSink() = default;

    // Siren thread: one tone of hz for ms, returning early once stop is set. False
    // when no sound went out (no device); the caller keeps the cadence either way.
    virtual bool Tone(int hz, int ms, plat::Event* stop) = 0;
    // Siren thread, after the last tone of an alarm: what is queued plays out, then
    // the output goes quiet. Returns early once stop is set.
    virtual void Quiet(plat::Event* stop) = 0;

    // User-interface thread: the file in a loop on a thread of the sink's own, until
    // StopLoop. False when it cannot be played (logged).
    virtual bool StartLoop(const std::string& path) = 0;
    virtual void StopLoop() = 0;
};
