/*
 * Redirects QSettings to a temporary folder and collects QML complaints, builds armbands on a fake
 * device, and measures colours in images. The message handler appends to one static list that
 * takeQmlMessages() empties, so a test sees what came since the last take. Messages printed before
 * isolateSettingsAndWatchQml() has run are not kept.
 */
#include "tests/apps/support/QuickWindowTestSupport.h"

#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>

namespace appstest {

namespace {

QStringList& qmlMessages()
{
    static QStringList messages;
    return messages;
}

QtMessageHandler previousHandler = nullptr;

void keepQmlMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString file = QString::fromUtf8(context.file != nullptr ? context.file : "");
    if (type != QtDebugMsg && type != QtInfoMsg
        && (file.endsWith(QStringLiteral(".qml")) || message.contains(QStringLiteral(".qml"))))
        qmlMessages().append(message);
    if (previousHandler != nullptr)
        previousHandler(type, context, message);
}

} // namespace

void isolateSettingsAndWatchQml()
{
    // Removed when the test program ends: runs leave nothing in /tmp.
    static QTemporaryDir folder;
    // The static initializer runs this setup once, however often the function is called. A second
    // install would make keepQmlMessages its own previous handler, and it would then call itself
    // without end.
    static const bool isolated = [] {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.path());
        ::setenv("XDG_CONFIG_HOME", folder.path().toLocal8Bit().constData(), 1);
        ::setenv("QSG_RENDER_LOOP", "basic", 1);
        previousHandler = qInstallMessageHandler(keepQmlMessages);
        return true;
    }();
    (void)isolated;
}

QStringList takeQmlMessages()
{
    QStringList messages = qmlMessages();
    qmlMessages().clear();
    return messages;
}

TestArmband makeArmband(std::uint64_t mac, bool connected)
{
    TestArmband armband;
    auto device = bridgetest::FakeVavDevice::make(mac, &armband.device);
    armband.vav = std::make_unique<QVav>(nullptr, std::move(device), vav::FirmwareVersion{1, 5, 1970, 2});
    if (connected)
        armband.vav->setConnected(1);
    return armband;
}

int countNear(const QImage& image, const QRect& area, QColor colour, int tolerance)
{
    int count = 0;
    // Clipped to the image so pixelColor() stays in range; an area wholly outside gives an empty
    // box and a count of 0.
    const QRect box = area.intersected(image.rect());
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance
                && std::abs(c.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

QRect boxNotNear(const QImage& image, const QRect& area, QColor background, int tolerance)
{
    // Null until the first differing pixel, which united() then takes as the whole box. Pixels (3,
    // 5) and (10, 7) give a box 8 wide and 3 high at (3, 5).
    QRect found;
    const QRect box = area.intersected(image.rect());
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) > tolerance || std::abs(c.green() - background.green()) > tolerance
                || std::abs(c.blue() - background.blue()) > tolerance)
                found = found.united(QRect(x, y, 1, 1));
        }
    }
    return found;
}

} // namespace appstest
