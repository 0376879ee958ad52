#include "services/QmlPoseConstants.h"
#include "tests/shell/support/WindowTest.h"

#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <memory>

using namespace shelltest;

namespace {

TEST(QmlTypesTest, EnumHoldersReachTheArmbandValuesUnderEachName)
{
    windowTestApp();
    registerShellQmlTypes();

    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQml 2.15
        import com.virovov.qml 1.0
        QtObject {
            property int fist: Poses.Fist
            property int left: Arm.Left
            property int rmsMpf: RawDataMode.RmsMpf
            property int unknownPose: Poses.Unknown
            property int elbow: XDirection.TowardElbow
            property int warm: WarmupState.WarmupStateWarm
            property int timeout: WarmupResult.WarmupResultFailedTimeout
            property int hold: UnlockTypes.Hold
            property int custom: ClassifierTypes.Custom
            property int longVibration: VibrationTypes.Long
            property int imuAll: ImuMode.All
            property int tooHard: SyncResult.FailedTooHard
            property int fistThroughArm: Arm.Fist
        }
    )", QUrl(QStringLiteral("qrc:/enum-probe.qml")));
    std::unique_ptr<QObject> object(component.create());
    ASSERT_NE(object, nullptr) << component.errorString().toStdString();

    const struct {
        const char* property;
        int value;
    } expected[] = {
        {"fist", 1},    {"left", 1},   {"rmsMpf", 5},   {"unknownPose", 65535}, {"elbow", 1},
        {"warm", 2},    {"timeout", 2}, {"hold", 1},    {"custom", 1},          {"longVibration", 2},
        {"imuAll", 3},  {"tooHard", 1}, {"fistThroughArm", 1},
    };
    for (const auto& row : expected)
        EXPECT_EQ(object->property(row.property).toInt(), row.value) << row.property;

    QQmlComponent creating(&engine);
    creating.setData("import com.virovov.qml 1.0\nPoses {}\n", QUrl(QStringLiteral("qrc:/enum-create.qml")));
    EXPECT_TRUE(creating.isError()) << "enum holders are not for making objects";
    EXPECT_TRUE(creating.errorString().contains(QStringLiteral("holds enum values only")))
        << creating.errorString().toStdString();
}

} // namespace
