#pragma once

#include <QApplication>

// The application object: the one composition root of the program. It owns
// every long-lived object, wires them, runs the start-up chain and tears
// everything down in order on quit. Main thread only.
class App : public QApplication {
    Q_OBJECT

public:
    App(int& argc, char** argv);
    ~App() override;
};
