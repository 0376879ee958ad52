#pragma once

#include <QObject>

// The armband values QML sees, one enum holder registered under several names
// of module "com.virovov.qml" 1.0, so that QML writes Poses.Fist, Arm.Left or
// RawDataMode.RmsMpf. The numbers mirror the hub library's.
class QmlPoseConstants : public QObject {
    Q_OBJECT

public:
    enum Poses { Rest = 0, Fist = 1, WaveIn = 2, WaveOut = 3, FingersSpread = 4, DoubleTap = 5, Unknown = 65535 };
    Q_ENUM(Poses)
    enum VibrationTypes { Short = 0, Medium = 1, Long = 2 };
    Q_ENUM(VibrationTypes)
    enum Arm { Left = 1, Right = 0 };
    Q_ENUM(Arm)
    enum XDirection { TowardWrist = 0, TowardElbow = 1 };
    Q_ENUM(XDirection)
    enum WarmupState { WarmupStateUnknown = 0, WarmupStateCold = 1, WarmupStateWarm = 2 };
    Q_ENUM(WarmupState)
    enum WarmupResult { WarmupResultUnknown = 0, WarmupResultSuccess = 1, WarmupResultFailedTimeout = 2 };
    Q_ENUM(WarmupResult)
    enum UnlockTypes { Timed = 0, Hold = 1 };
    Q_ENUM(UnlockTypes)
    enum ClassifierTypes { BuiltIn = 0, Custom = 1 };
    Q_ENUM(ClassifierTypes)
    enum RawDataMode { None = 0, Rms = 1, Emg = 2, EmgRaw = 3, RmsMpf = 5 };
    Q_ENUM(RawDataMode)
    enum ImuMode { Disabled = 0, Data = 1, Events = 2, All = 3 };
    Q_ENUM(ImuMode)
    enum SyncResult { FailedTooHard = 1 };
    Q_ENUM(SyncResult)

    using QObject::QObject;
};

// Registers the QML types of module "com.virovov.qml" 1.0 that the shell core
// owns (these enum holders and "RegistrationState"); call once before the
// first QML document loads. Other parts of the
// program register theirs beside it.
void registerShellQmlTypes();
