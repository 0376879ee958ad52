#pragma once

namespace agenttest {

// Points the settings and data locations at a directory of this test run
// (XDG_CONFIG_HOME, XDG_DATA_HOME), sets the application's names and makes
// the Qt application. Call before the first QSettings; idempotent.
void prepareTestDirectories();

} // namespace agenttest
