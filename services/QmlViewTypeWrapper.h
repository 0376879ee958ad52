#pragma once

#include <QObject>

// The object a window hands to its QML when the QML needs invokable methods
// of the window. Subclasses keep a pointer to their window and forward the
// window signals their QML listens to. A child of its window.
class QmlViewTypeWrapper : public QObject {
    Q_OBJECT

public:
    explicit QmlViewTypeWrapper(QObject* window);

Q_SIGNALS:
    void visibleChanged(bool visible);
    void windowClosed();
};
