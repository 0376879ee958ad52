/*
 * Fakes for overlay tests: a window that writes what it is told into a shared WindowRecord, and a
 * screen list whose length a test sets. The record is held through a shared_ptr, so a test with
 * its own copy can still read it after the window is destroyed.
 */
#include "tests/apps/support/RecordingOverlayWindow.h"

namespace appstest {

RecordingOverlayWindow::RecordingOverlayWindow(std::shared_ptr<WindowRecord> record)
    : record_(std::move(record))
{
}

RecordingOverlayWindow::~RecordingOverlayWindow()
{
    record_->alive = false;
    record_->mapped = false;
}

void RecordingOverlayWindow::applyPointerVisibility(bool visible, bool tailVisible)
{
    record_->pointerVisible = visible;
    record_->tailVisible = tailVisible;
}

void RecordingOverlayWindow::applyPosition(float x, float y)
{
    record_->x = x;
    record_->y = y;
}

void RecordingOverlayWindow::applyZoom(float centerX, float centerY, float factor)
{
    // Factors outside 1 to 3 are clamped: 0.5 is recorded as 1, 5 as 3.
    const float shown = factor < 1.0f ? 1.0f : (factor > 3.0f ? 3.0f : factor);
    // Must run before the factor is overwritten below: going from 1 to 2 asks for a picture, from
    // 2 to 3 does not ask again.
    if (record_->factor == 1.0f && shown != 1.0f)
        record_->wantsPicture = true;
    if (shown == 1.0f) {
        record_->wantsPicture = false;
        record_->hasPicture = false;
    }
    record_->centerX = centerX;
    record_->centerY = centerY;
    record_->factor = shown;
}

void RecordingOverlayWindow::applyPointerColor(const QColor& color)
{
    record_->color = color;
}

void RecordingOverlayWindow::setScreenPicture(const QImage& picture)
{
    record_->calls.push_back(record_->mapped ? "picture while mapped" : "picture");
    record_->hasPicture = !picture.isNull();
    record_->wantsPicture = false;
}

void RecordingOverlayWindow::showWindow()
{
    record_->mapped = true;
    record_->calls.push_back("show");
}

void RecordingOverlayWindow::hideWindow()
{
    record_->mapped = false;
    record_->calls.push_back("hide");
}

QList<QScreen*> FakeScreenList::screens() const
{
    QList<QScreen*> screens;
    for (int i = 0; i < count_; ++i)
        screens.append(nullptr);
    return screens;
}

void FakeScreenList::setCount(int count)
{
    // Set before the signal, so a slot that calls screens() sees the new count.
    count_ = count;
    Q_EMIT changed();
}

} // namespace appstest
