#include "platform/WindowsVersion.h"

int IsWindowsXPOrHigher(unsigned long platformId, unsigned long major, unsigned long minor) {
    return platformId == 2 && (major > 5 || (major == 5 && minor >= 1)) ? 1 : 0;
}

int IsThisWindowsNT() {
    return 1;
}
int IsThisWindowsXPOrHigher() {
    return IsWindowsXPOrHigher(2, 6, 1);
}
int IsThisWindowsXPPersonalEdition() {
    return 0;
}
int IsThisWindowsVista() {
    return 0;
}
int IsThisWindowsVistaOrHigher() {
    return 1;
}
int IsThisWindows7() {
    return 0;
}
