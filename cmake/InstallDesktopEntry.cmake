# Run by cmake --install: writes the menu's desktop entry for the program at
# VAV_PROGRAM (its installed path, without DESTDIR) from VAV_DESKTOP_TEMPLATE
# into VAV_DESKTOP_DIR (with DESTDIR). Exec holds the path as one quoted
# argument, escaped as the start-at-login entry escapes it.
set(_exec "${VAV_PROGRAM}")
string(REPLACE "\\" "\\\\" _exec "${_exec}")
string(REPLACE "\"" "\\\"" _exec "${_exec}")
string(REPLACE "`" "\\`" _exec "${_exec}")
string(REPLACE "$" "\\$" _exec "${_exec}")
string(REPLACE "%" "%%" _exec "${_exec}")
set(_exec "\"${_exec}\"")
# The value escapes of the format come on top of the Exec ones.
string(REPLACE "\\" "\\\\" VAV_EXEC "${_exec}")
configure_file("${VAV_DESKTOP_TEMPLATE}" "${VAV_DESKTOP_OUTPUT}" @ONLY)
file(INSTALL "${VAV_DESKTOP_OUTPUT}" DESTINATION "${VAV_DESKTOP_DIR}")
