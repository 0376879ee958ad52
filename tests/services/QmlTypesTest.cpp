/*
 * Checks from inside QML that the enum holders registered for the com.virovov.qml module give the
 * expected numbers and can be created. A small QML object is compiled from text, its integer
 * properties are bound to enum names, and the values are read back through the object's
 * properties. The types are registered before the engine compiles an import of the module, since
 * the import would fail otherwise. The numbers are what QML written for the module sees, so
 * renumbering an enum breaks it.
 */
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
    // create() returns null when the text fails to compile, for example on an unknown import, and
    // errorString() then says why.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_NE(object, nullptr) << component.errorString().toStdString();

    // The last row reads Fist through Arm and still gets 1: a holder also exposes values of enums
    // other than its own. Unknown is 65535, so it must not be narrowed to a signed 16-bit number.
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

    // Creatable, as QML written for the module may make one of each.
    for (const char* name : {"Poses", "VibrationTypes", "Arm", "XDirection", "WarmupState", "WarmupResult",
                             "UnlockTypes", "ClassifierTypes", "RawDataMode", "ImuMode", "SyncResult",
                             "RegistrationState"}) {
        // Each name gets its own component, so one failure does not hide the others and the error
        // text belongs to that name.
        QQmlComponent creating(&engine);
        creating.setData(QByteArray("import com.virovov.qml 1.0\n") + name + " {}\n",
                         QUrl(QStringLiteral("qrc:/enum-create.qml")));
        std::unique_ptr<QObject> holder(creating.create());
        EXPECT_NE(holder, nullptr) << name << ": " << creating.errorString().toStdString();
    }
    // Registered is read through a holder of its own and must be 5.
    QQmlComponent registration(&engine);
    registration.setData("import QtQml 2.15\nimport com.virovov.qml 1.0\n"
                         "QtObject { property int registered: RegistrationState.Registered }\n",
                         QUrl(QStringLiteral("qrc:/registration-probe.qml")));
    std::unique_ptr<QObject> probe(registration.create());
    ASSERT_NE(probe, nullptr) << registration.errorString().toStdString();
    EXPECT_EQ(probe->property("registered").toInt(), 5);
}

} // namespace
