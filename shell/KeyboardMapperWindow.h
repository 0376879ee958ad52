#pragma once

#include "services/QmlViewTypeWidget.h"

#include <functional>

class KeyboardMapperApp;
class KeyboardMapperViewModel;

// The "Vav Keyboard Mapper" window: per pose a key, a click or nothing,
// tapped or held; the mapper's switch; and the export of the bindings as a
// connector for one application. Loads its QML at once and keeps its size.
// Owns the view model the QML works with. Main thread only.
class KeyboardMapperWindow : public QmlViewTypeWidget {
    Q_OBJECT

public:
    // `app` must outlive the window.
    explicit KeyboardMapperWindow(KeyboardMapperApp& app);

    KeyboardMapperViewModel& viewModel() const { return *viewModel_; }

    // What the mapper app is given to open its window with.
    static std::function<QmlViewTypeWidget*(KeyboardMapperApp&)> factory();

private:
    // A child, so that it goes only after the QML scene that binds to it.
    KeyboardMapperViewModel* viewModel_;
};
