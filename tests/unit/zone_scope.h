// The time zone (TZ) of a unit test: set for the scope, the previous setting restored after.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

namespace kestrun_test {

class ZoneScope {
  public:
    explicit ZoneScope(const char* zone) {
        const char* old = getenv("TZ");
        hadOld_ = old != nullptr;
        if (hadOld_)
            old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneScope() {
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ZoneScope(const ZoneScope&) = delete;
    ZoneScope& operator=(const ZoneScope&) = delete;

  private:
    bool hadOld_ = false;
    std::string old_;
};

} // namespace kestrun_test
