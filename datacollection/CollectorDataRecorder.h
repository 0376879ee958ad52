#pragma once

#include "datacollection/QDataRecorder.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

// The field data-collection window's recorder ("collector::..."). It records
// whatever the preference says and never posts: its records are spooled to
// disk until they are saved.
class CollectorDataRecorder : public QDataRecorder {
    Q_OBJECT

public:
    CollectorDataRecorder(QmlViewTypeWidget* owner, QHub* hub, std::unique_ptr<ReporterInterface> poster = nullptr);

    // VAV_CONNECT_FIELD_MODE is set.
    bool isFieldMode() const override;
    std::string eventPrefix() const override;
    bool mayUploadData() const override;

    Q_INVOKABLE void recordWarmUpStartedEvent(int numSeconds);
    Q_INVOKABLE void recordMetadataEvent(QStringList metadataList);
    Q_INVOKABLE void recordStartDateEvent();
    Q_INVOKABLE void recordCurrentGestureEvent(QString gesture);
    Q_INVOKABLE void recordGestureStartEvent(QString gesture);
    Q_INVOKABLE void recordGestureEndEvent(QString gesture);
    Q_INVOKABLE void recordConfirmedSuccessEvent(bool successful);
    Q_INVOKABLE void recordFieldModeMetadataEvent(QVariantMap fieldModeMetadataList);
    Q_INVOKABLE void recordRedoPreviousGestureEvent();
    Q_INVOKABLE void recordSkinConductivity(bool beforeGestures, QString conductivity);
    Q_INVOKABLE void recordDataLostEvent(QString reason);
};
