// Hiding of stored passwords: RC4 keyed with the 16 bytes of the MD5 hash of a password's bytes
// (the built-in password when none is given). The hidden text is exactly as long as the plain
// text, without header or check value, byte for byte what older installations stored, and
// nothing is kept anywhere to do it (no key container).
//
// This is hiding, not protection: whoever reads a hidden value and has the program reverses it,
// every value is hidden with the same key stream, and a wrong password goes unnoticed (other
// bytes, no error). What protects the service account's password is the access to its key:
// WriteAccountPassword keeps it in a registry key that only administrators may open.
//
// Errors: a null buffer with a size, or a null output, raises EWin32Error 87; the account
// password's functions raise EWin32ErrorEx with the registry's error number (5 for a caller
// that is not administrator).
// Thread-safe: no shared state.
#pragma once

#include "platform/Text.h"

// Hides size bytes of data into a new array in *out (the caller frees it with delete[]), its
// length (= size) in *outSize.
void EncryptBuffer(const AnsiString& password, const unsigned char* data, unsigned long size,
                   unsigned char** out, unsigned long* outSize);
void EncryptBuffer(const unsigned char* data, unsigned long size, unsigned char** out,
                   unsigned long* outSize);
// Restores *size bytes of data in place; *size stays (the plain length).
void DecryptBuffer(const AnsiString& password, unsigned char* data, unsigned long* size);
void DecryptBuffer(unsigned char* data, unsigned long* size);

// HKEY_LOCAL_MACHINE "Service\AccountPassword" under the program's application key: the
// service account's password hidden with the built-in password, REG_BINARY, as many bytes as
// the text. Writing needs administrator rights and restricts the key "Service" to the
// administrators before the value is written.
void WriteAccountPassword(const AnsiString& password);
// False when there is no such value; a value of another type reads as the empty password.
bool ReadAccountPassword(AnsiString& password);
