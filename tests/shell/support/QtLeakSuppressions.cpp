// Under LeakSanitizer: the GUI stack below Qt (the xcb platform plugin, fonts,
// D-Bus, Mesa) keeps process-lifetime caches it never frees. Test programs
// that start a QGuiApplication add this file to their sources; the sanitizer
// runtime looks the function up by name.
#if defined(VAV_ASAN)
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libQt5Gui.so\n"
           "leak:libQt5XcbQpa.so\n"
           "leak:libqoffscreen.so\n"
           "leak:libQt5Quick.so\n"
           "leak:libQt5Qml.so\n"
           "leak:libfontconfig.so\n"
           "leak:libfreetype.so\n"
           "leak:libharfbuzz.so\n"
           "leak:libdbus-1.so\n"
           "leak:libxcb\n"
           "leak:libX11.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:swrast_dri.so\n";
}
#endif
