# Console commands, their dialogs and the administrator password, for the orvaneserver
# program (included by CMakeLists.txt before the program is declared).
set(orvane_console_sources dialogs.cpp password.cpp password_format.cpp)
