// Small utility functions: a bit array, a token parser, byte-order reversal, the user's
// language abbreviation and the desktop's "open" for documents.
#pragma once

#include "platform/Text.h"

// Bit i is bit (i mod 8), least significant first, of byte i div 8. Indices are not tested.
class BitArray {
  public:
    // The one proxy that operator[] hands out: an expression holding two of them sees the last
    // selection only.
    class Bit {
      public:
        Bit& operator=(bool v);
        operator bool() const { return value; }

        bool value = false;
        int index = 0;
        BitArray* owner = nullptr;
    };

    explicit BitArray(unsigned long bits);
    // n bytes copied from source; the array then holds 8 * n bits.
    BitArray(const void* source, unsigned long n);
    ~BitArray();
    BitArray(const BitArray&) = delete;
    BitArray& operator=(const BitArray&) = delete;

    Bit& operator[](int index) const;
    void Assign(Bit& b);
    // The bytes as a little-endian value; EConvertError when there are too many.
    operator unsigned long() const;
    operator unsigned short() const;
    // Writes the value's 4, 2 or 1 bytes to the start; EConvertError when there are too few.
    BitArray& operator=(unsigned long value);
    BitArray& operator=(unsigned short value);
    BitArray& operator=(unsigned char value);
    void Clear();

    unsigned long Bits() const { return size_; }
    unsigned long Bytes() const { return (size_ + 7) / 8; }

  private:
    unsigned char* data_;
    unsigned long size_;
    mutable Bit bit_;
};

// Token number index (0-based) of text split at any of the delimiter characters (consecutive
// delimiters count as one, leading ones are skipped). Token 0 is taken from text + " " as it is;
// later tokens are trimmed of blanks. withRest appends the text behind the token.
AnsiString ParseString(const AnsiString& text, const AnsiString& delimiters, int index,
                       int withRest);

// dest[n - 1 - i] := source[i]; dest and source must not overlap.
void ToBigEndian(unsigned char* dest, const unsigned char* source, unsigned long n);
unsigned short ToBigEndian(unsigned short value);

// The three-letter Windows abbreviation of the user's language ("DEU", "ENU", "FRA" ...), from
// LC_ALL, LC_MESSAGES or LANG; "ENU" when none names a language.
AnsiString LanguageAbbrev();

// Opens a document with the desktop's handler; EWin32ErrorEx 2 for a missing document, 31 when
// no handler can be started.
void ShellOpenDocument(void* ownerWindow, const AnsiString& document, int showCommand);
