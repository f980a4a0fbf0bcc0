// Local calendar time through the platform's thread-safe conversion.
#include "host_platform.h"

namespace vantorra::host {

bool localCalendarTime(std::int64_t secondsSince1970, std::tm& out) {
    const std::time_t value = static_cast<std::time_t>(secondsSince1970);
    if (static_cast<std::int64_t>(value) != secondsSince1970) {
        return false;
    }
#if defined(_WIN32)
    return localtime_s(&out, &value) == 0;
#else
    tzset();
    return localtime_r(&value, &out) != nullptr;
#endif
}

}  // namespace vantorra::host
