#pragma once

#include <QtGlobal>

// Whether a compositing manager draws the X screen a window lives on. Without
// one, the transparent parts of a translucent window show black.
class ICompositorProbe {
public:
    virtual ~ICompositorProbe() = default;
    // `window`: a native window id (QWidget::winId()).
    virtual bool isComposited(quintptr window) = 0;
};
