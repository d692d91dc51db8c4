// A test standing in for the parent of a device in the device-object tree.
#pragma once

#include "core/net/KxNetObject.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kit {

// Sends m from parent down to its child.
template <class Message>
void SendToChild(CKxNetObject& parent, const CKxNetObject& child, Message m)
{
    m.SetSource(parent.GetID());
    m.SetDestination(child.GetID());
    ASSERT_EQ(parent.SendMessageToChild(m), 1);
}

// Waits (real time) for an event with the code; earlier other events are dropped.
template <class Message>
bool WaitForCode(CKxNetObject& node, int code, Message& out, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        while (node.PopMessage(out)) {
            if (out.GetCode() == code) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        node.GetMessageEvent()->Wait(left.count());
    }
}

// Takes the device off its line and out of the tree, from the parent's side: the
// order the link took its locks in.
template <class Line>
void UnlinkFromLine(CKxNetObject& parent, CKxNetObject& dev, Line& line)
{
    line.Close();
    line.UnlinkDevice(nullptr);
    parent.UnlinkChild(&dev);
}

} // namespace kit
