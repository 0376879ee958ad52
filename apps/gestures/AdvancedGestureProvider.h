#pragma once

#include <QObject>

#include <cstdint>

class AdvancedGestureInformer;

// Gathers the detectors that report progress to the on-screen gesture
// overlay and re-emits their signals tagged with the gesture's type and the
// MAC of the informer's armband (0 while it follows none). Main thread only.
//
// QML also sees this class as "AdvancedGestureType", for the enum values.
class AdvancedGestureProvider : public QObject {
    Q_OBJECT

public:
    enum AdvancedGestureType { FistTwistGesture = 0, PoseHoldGesture = 1 };
    Q_ENUM(AdvancedGestureType)

    explicit AdvancedGestureProvider(QObject* parent = nullptr);

    // The informer is not owned; remove it before it goes, or let its
    // destruction cut the connections.
    void addInformer(AdvancedGestureInformer* informer);
    void removeInformer(AdvancedGestureInformer* informer);

Q_SIGNALS:
    void began(AdvancedGestureProvider::AdvancedGestureType type, uint64_t macAddress);
    void cancelled(AdvancedGestureProvider::AdvancedGestureType type, uint64_t macAddress);
    void detected(AdvancedGestureProvider::AdvancedGestureType type, uint64_t macAddress);
    void progressChanged(float progress, AdvancedGestureProvider::AdvancedGestureType type, uint64_t macAddress);
};

using AdvancedGestureType = AdvancedGestureProvider::AdvancedGestureType;
