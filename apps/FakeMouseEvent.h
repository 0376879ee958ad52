#pragma once

#include <QMouseEvent>

// A mouse event the on-screen keyboard makes itself from the armband pointer.
// Its type is all it adds: the keyboard window lets these through to Qt Quick
// and drops every mouse event that comes from the real pointer.
class FakeMouseEvent : public QMouseEvent {
public:
    using QMouseEvent::QMouseEvent;
    ~FakeMouseEvent() override;
};
