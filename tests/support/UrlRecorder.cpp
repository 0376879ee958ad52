/*
 * Points the process-wide http and https handlers at one object while it lives, so a second
 * recorder would take them over.
 */
#include "tests/support/UrlRecorder.h"

#include <QDesktopServices>

namespace vavtest {

UrlRecorder::UrlRecorder()
{
    // Qt looks the slot up by this name at run time; renaming open() alone would still compile but
    // record nothing.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
}

UrlRecorder::~UrlRecorder()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

QStringList UrlRecorder::texts() const
{
    QStringList out;
    for (const QUrl& url : urls)
        out.append(url.toString());
    return out;
}

} // namespace vavtest
