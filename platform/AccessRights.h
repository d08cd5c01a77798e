// Windows access rights and the object types of an access grant, as the system's callers pass
// them; what they become on Linux is up to the function that takes them. Constants only.
#pragma once

enum : unsigned long {
    GENERIC_ALL = 0x10000000UL,
    GENERIC_EXECUTE = 0x20000000UL,
    GENERIC_WRITE = 0x40000000UL,
    GENERIC_READ = 0x80000000UL,
};
// Object types of a grant: a file or folder; a registry key (a file or folder of the
// file-backed store).
enum : int { SE_FILE_OBJECT = 1, SE_REGISTRY_KEY = 4 };
