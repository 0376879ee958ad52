// Records one of each kind through a collector recorder, as the application
// would, so a test can read what the echo switches print.

#include "datacollection/CollectorDataRecorder.h"

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Virovov Labs"));
    QCoreApplication::setApplicationName(QStringLiteral("Vez Urezora"));

    CollectorDataRecorder recorder(nullptr, nullptr);
    recorder.updateRecordingState(true);
    DataCollectionWriter& w = recorder.writer();
    w.recordEvent(1, "event");
    w.recordStringEvent(2, "string", "s");
    w.recordMotionEvent(3, "motion", 0, 1, 1);
    w.recordFeatureVectorEvent(4, "fv", {1, 2, 3, 4, 5, 6, 7, 8}, "motionArtifact", 0);
    w.recordMpfEvent(5, "mpf", {1, 2, 3, 4, 5, 6, 7, 8});
    w.recordEmgEvent(6, "emg", {1, 2, 3, 4, 5, 6, 7, 8});
    w.recordQuaternionEvent(7, "orientation", 0, 0, 0, 1);
    w.recordVectorEvent(8, "vector", 1, 2, 3);
    return 0;
}
