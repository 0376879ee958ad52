#pragma once

// The program's log at its default level: warnings and information, no debug
// lines. QT_LOGGING_RULES still decides over these rules ("vez.*.debug=true"
// brings the debug lines back). Qt's own lines about the runtime folder
// (XDG_RUNTIME_DIR unset or unusable, a fallback taken) count as debug lines
// of "vez.shell": the program copes, and the user can do nothing about them.
// Call once, first thing in main, before anything logs.
void setUpProgramLog();

// The line for a start without VAV_CONNECT_SERVICES_URL, which says what to
// set; nothing when it is set.
void noteServicesUrl();
