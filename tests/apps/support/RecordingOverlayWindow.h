#pragma once

#include "apps/IOverlayWindow.h"
#include "apps/ScreenList.h"

#include <QColor>

#include <memory>
#include <string>
#include <vector>

namespace appstest {

// The state a window was last given, and what happened to it, as text
// ("show", "hide", "picture"). Kept after the window is gone.
struct WindowRecord {
    int index = 0;
    bool alive = true;
    bool mapped = false;
    bool pointerVisible = false;
    bool tailVisible = false;
    float x = -1.0f;
    float y = -1.0f;
    float centerX = -1.0f;
    float centerY = -1.0f;
    float factor = -1.0f;
    bool wantsPicture = false;
    bool hasPicture = false;
    QColor color;
    std::vector<std::string> calls;
};

// An overlay window that only records; it wants a picture when its factor
// leaves 1.0, as the real window does.
class RecordingOverlayWindow : public IOverlayWindow {
public:
    explicit RecordingOverlayWindow(std::shared_ptr<WindowRecord> record);
    ~RecordingOverlayWindow() override;

    void applyPointerVisibility(bool visible, bool tailVisible) override;
    void applyPosition(float x, float y) override;
    void applyZoom(float centerX, float centerY, float factor) override;
    void applyPointerColor(const QColor& color) override;
    bool needsScreenPicture() const override { return record_->wantsPicture; }
    void setScreenPicture(const QImage& picture) override;
    QRect grabArea() const override { return QRect(1000 * record_->index, 0, 64, 48); }
    quintptr nativeId() override { return static_cast<quintptr>(record_->index + 1); }
    void showWindow() override;
    void hideWindow() override;

private:
    std::shared_ptr<WindowRecord> record_;
};

// Screens a test adds and removes; the entries are null, the windows only
// count them.
class FakeScreenList : public ScreenList {
public:
    QList<QScreen*> screens() const override;
    void setCount(int count);

private:
    int count_ = 1;
};

} // namespace appstest
