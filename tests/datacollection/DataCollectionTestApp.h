#pragma once

#include <QString>

class QApplication;

namespace datatest {

// The QApplication of the data-collection tests, made on first use: the
// offscreen platform, HOME and XDG_CONFIG_HOME in a fresh temporary folder,
// and the application's organisation, name and version.
QApplication& dataTestApp();

// The temporary HOME of dataTestApp().
QString testHome();

} // namespace datatest
