// Sanitizer suppressions of the management program's test programs (the widget tests and the
// program as the tests start it), read by the sanitizer runtimes at start. Include it in one
// source of each such program. They name only libraries below the program; the program itself
// touches Qt on the main thread alone.
#pragma once

extern "C" const char* __lsan_default_suppressions() {
    return
        // Qt's xcb platform asks the session bus (accessibility, desktop theme); libdbus keeps
        // its connection buffer when no bus answers.
        "leak:libdbus-1.so\n";
}

extern "C" const char* __tsan_default_suppressions() {
    return
        // Qt shares painting and image work with its pooled threads and hands events to its
        // D-Bus thread; they synchronise through futexes that ThreadSanitizer does not see.
        "race:libQt6Core.so\n"
        "race:libQt6Gui.so\n"
        // The same D-Bus thread runs a GLib main context, whose wake-up descriptor GLib shares
        // with the main thread's loop.
        "race:libglib-2.0.so\n";
}
