#pragma once

#include <QCoreApplication>

// A second start of the program: constructing it hands the connector file
// named by the first argument to the running instance (through the hand-off
// block) and writes a line on standard error when that cannot be done. It
// needs no display, so it is no QApplication: one without an X server would
// abort and lose the path.
class InstallScriptApp : public QCoreApplication {
public:
    InstallScriptApp(int& argc, char** argv);
};

// main's second-instance road: the hand-off, then exit code 1 whatever came
// of it.
int runSecondInstance(int& argc, char** argv);
