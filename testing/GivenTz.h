// The C library's zone for a test: TZ set (or unset for nullptr) while the object lives, and
// the old value back afterwards. Main thread only; no other thread may read the zone meanwhile.
#pragma once

#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace testing_support {

class GivenTz {
  public:
    explicit GivenTz(const char* tz) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        Set(tz);
    }
    ~GivenTz() { Set(saved_ ? saved_->c_str() : nullptr); }
    GivenTz(const GivenTz&) = delete;
    GivenTz& operator=(const GivenTz&) = delete;

  private:
    static void Set(const char* tz) {
        if (tz)
            ::setenv("TZ", tz, 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    std::optional<std::string> saved_;
};

}  // namespace testing_support
