#pragma once

class QApplication;

// The QApplication of the in-process shell tests, on the offscreen platform
// with HOME and the XDG folders in a fresh temporary folder; made on first use.
QApplication& coreTestApp();
