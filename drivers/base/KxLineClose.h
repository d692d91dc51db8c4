#pragma once
// The closing half of a line socket that owns its codec and its port.

// Call once the line's thread has stopped. A thread that outlived its stop may still be
// inside the codec: then the codec and the port must stay as they are, or its next read
// would go through a detached connection.
template <class Codec, class Port>
void KxDetachLine(Codec& codec, Port& port)
{
    if (auto* c = codec.GetConnection())
        c->SetAbortEvent(nullptr);
    codec.Detach();
    port.Close();
}
