#pragma once

#include "apps/mapper/IConnectorInstallOffer.h"
#include "apps/mapper/IMapperMessages.h"
#include "apps/mapper/KeyboardMapperApp.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace mappertest {

// Records each offer with the file's bytes as they were when it came, so a
// test sees whether the file was complete by then.
class RecordingInstallOffer : public IConnectorInstallOffer {
public:
    void offerInstall(const QString& path) override;
    QStringList paths;
    std::vector<QByteArray> contentsWhenOffered;
};

class RecordingMessages : public IMapperMessages {
public:
    void showExportError(const QString& text) override { errors << text; }
    QStringList errors;
};

// Settings and data of this test program only, emptied before each test; the
// application's version is "1.0.1".
void resetMapperSettings();
QString storedModelText();
void storeModelText(const std::string& text);

// A mapper app over `collaborators`, exporting into a temporary folder.
struct MapperAppFixture {
    explicit MapperAppFixture(const KeyboardMapperCollaborators& collaborators = {},
                              VezUrezoraUsageReporter* usage = nullptr);
    QTemporaryDir exportDir;
    RecordingInstallOffer offer;
    RecordingMessages messages;
    std::unique_ptr<KeyboardMapperApp> app;
};

} // namespace mappertest
