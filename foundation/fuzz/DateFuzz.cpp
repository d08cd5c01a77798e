// Fuzz entry point: the date text parser on whatever text an operator or a device writes, the
// calendar functions on what it gives, and the packed 32-bit date-time on the input's first four
// bytes. Each either gives a value or raises EConvertError.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/DateParser.h"
#include "platform/Exceptions.h"

namespace {

void Calendar(TDateTime t) {
    if (!std::isfinite(t)) std::abort();
    const TDateTime time = TimeOf(t);
    if (t >= 0 && !(time >= 0 && time < 1)) std::abort();
    DateOf(t);
    FirstDayOfMonth(t);
    LastDayOfMonth(t);
    if (DaysOfMonth(t) < 28 || DaysOfMonth(t) > 31) std::abort();
    LastDayOfWeek(t);
    BeginOfDay(t, 0.25);
    EndOfDay(t, 1);
    ConvertToDATUMZEIT_32BIT(t);
    Round(t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256) return 0;
    try {
        Calendar(Convert(AnsiString(reinterpret_cast<const char*>(data), size)));
    } catch (const EConvertError&) {
    }
    if (size >= 4) {
        S_DATUMZEIT_32BIT packed;
        std::memcpy(&packed.Value, data, 4);
        try {
            const TDateTime t = Convert(packed);
            Calendar(t);
            // Packed again it gives the same fields (the weekday is computed, not taken).
            if ((ConvertToDATUMZEIT_32BIT(t).Value & 0x07FFFFFF) != (packed.Value & 0x07FFFFFF))
                std::abort();
        } catch (const EConvertError&) {
        }
    }
    return 0;
}
