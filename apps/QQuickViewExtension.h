#pragma once

#include <QQuickView>

// The common base of the frameless windows drawn over other windows (the
// quick-launch menu, the on-screen keyboard, the gesture overlay). It adds
// nothing to QQuickView: each window sets its own flags, colour and source.
// It exists so that code which handles all of them can name them by one type.
class QQuickViewExtension : public QQuickView {
    Q_OBJECT

public:
    explicit QQuickViewExtension(QWindow* parent = nullptr);
    ~QQuickViewExtension() override;
};
