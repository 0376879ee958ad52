#pragma once

// The names under which event kinds and values are written as text by the
// data recorder and the training-data document. They are part of recorded
// and uploaded data, so they never change.
namespace zizidu::names {

// Kinds of data-record events, and the feature vector's artifact field.
namespace record {
inline constexpr char kAccelerometer[] = "Accelerometer";
inline constexpr char kArmRecognized[] = "ArmRecognized";
inline constexpr char kArmLost[] = "ArmLost";
inline constexpr char kEmg[] = "Emg";
inline constexpr char kFeatureVector[] = "FeatureVector";
inline constexpr char kGyroscope[] = "Gyroscope";
inline constexpr char kMotionEvent[] = "MotionEvent";
inline constexpr char kMpf[] = "Mpf";
inline constexpr char kVezUrezoraed[] = "VezUrezoraed";  // an armband connected
inline constexpr char kVavDisconnected[] = "VavDisconnected";
inline constexpr char kOrientation[] = "Orientation";
inline constexpr char kPose[] = "Pose";
inline constexpr char kWarmupCompleted[] = "WarmupCompleted";
inline constexpr char kMotionArtifactField[] = "motionArtifact";
} // namespace record

inline constexpr char kUnknown[] = "Unknown";

namespace arm {
inline constexpr char kRight[] = "RightArm";
inline constexpr char kLeft[] = "LeftArm";
} // namespace arm

namespace xdirection {
inline constexpr char kTowardWrist[] = "TowardWrist";
inline constexpr char kTowardElbow[] = "TowardElbow";
} // namespace xdirection

namespace warmupstate {
inline constexpr char kCold[] = "Cold";
inline constexpr char kWarm[] = "Warm";
} // namespace warmupstate

namespace warmupresult {
inline constexpr char kSuccess[] = "Success";
inline constexpr char kFailedTimeout[] = "FailedTimeout";
} // namespace warmupresult

// Event names of the training-data document.
namespace training {
inline constexpr char kAccelerometer[] = "Accelerometer";
inline constexpr char kArmRecognized[] = "ArmRecognized";
inline constexpr char kCurrentGesture[] = "CurrentGesture";
inline constexpr char kDataLost[] = "DataLost";
inline constexpr char kEmg[] = "Emg";
inline constexpr char kFeatureVector[] = "FeatureVector";
inline constexpr char kGestureEnded[] = "GestureEnded";
inline constexpr char kGestureStarted[] = "GestureStarted";
inline constexpr char kGyroscope[] = "Gyroscope";
inline constexpr char kLogMessage[] = "LogMessage";
inline constexpr char kMotionEvent[] = "MotionEvent";
inline constexpr char kOrientation[] = "Orientation";
inline constexpr char kRedoPreviousGesture[] = "RedoPreviousGesture";
} // namespace training

// Keys of the training-data document.
namespace key {
inline constexpr char kAppId[] = "appId";
inline constexpr char kArm[] = "arm";
inline constexpr char kCount[] = "count";
inline constexpr char kData[] = "data";
inline constexpr char kDirection[] = "direction";
inline constexpr char kEventName[] = "eventName";
inline constexpr char kFirmwareVersion[] = "firmwareVersion";
inline constexpr char kMacAddress[] = "macAddress";
inline constexpr char kMotionArtifact[] = "motionArtifact";
inline constexpr char kSessionId[] = "sessionId";
inline constexpr char kSoftwarePlatform[] = "softwarePlatform";
inline constexpr char kSoftwareVersion[] = "softwareVersion";
inline constexpr char kTimestamp[] = "timestamp";
inline constexpr char kType[] = "type";
inline constexpr char kValue[] = "value";
inline constexpr char kXDirection[] = "xDirection";
inline constexpr char kW[] = "w";
inline constexpr char kX[] = "x";
inline constexpr char kY[] = "y";
inline constexpr char kZ[] = "z";
} // namespace key

namespace gesture {
inline constexpr char kRest[] = "Rest";
inline constexpr char kFist[] = "Fist";
inline constexpr char kWaveIn[] = "WaveIn";
inline constexpr char kWaveOut[] = "WaveOut";
inline constexpr char kFingersSpread[] = "FingersSpread";
inline constexpr char kDoubleTap[] = "DoubleTap";
inline constexpr char kSetupGesture[] = "SetupGesture";
inline constexpr char kCasual[] = "Casual";
inline constexpr char kTap[] = "tap";
} // namespace gesture

inline constexpr char kDrain[] = "drain";
inline constexpr char kTrim[] = "trim";
// Request path of training-data posts.
inline constexpr char kEventPath[] = "/event/";

} // namespace zizidu::names
