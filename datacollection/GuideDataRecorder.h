#pragma once

#include "datacollection/QDataRecorder.h"

#include <QString>

// The getting-started guide's recorder ("guide::..."); uploads while data
// collection is allowed.
class GuideDataRecorder : public QDataRecorder {
    Q_OBJECT

public:
    GuideDataRecorder(QmlViewTypeWidget* owner, QHub* hub, std::unique_ptr<ReporterInterface> poster = nullptr);

    std::string eventPrefix() const override;

    Q_INVOKABLE void recordPageEvent(QString page);
};
