#include "common/clock.h"

#include <cerrno>
#include <ctime>

#ifdef UPDATE_TEST_HOOKS
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>
#endif

namespace {

double TimeScale() {
#ifdef UPDATE_TEST_HOOKS
    const char *text = std::getenv("UPDATE_TEST_TIME_SCALE");
    double value = text ? std::strtod(text, nullptr) : 1.0;
    // Text that strtod cannot parse gives 0 and falls back to 1.0, as does a factor above 1.
    return value > 0.0 && value <= 1.0 ? value : 1.0;
#else
    return 1.0;
#endif
}

// Splits 1.5e9 into 1 s and 500000000 ns. nanosleep writes the unslept time back into left, so
// after a signal the loop sleeps only the rest.
void SleepNanos(double nanos) {
    timespec left{};
    left.tv_sec = static_cast<time_t>(nanos / 1e9);
    left.tv_nsec = static_cast<long>(nanos - static_cast<double>(left.tv_sec) * 1e9);
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

void UPDATE_SleepSeconds(unsigned int seconds) {
    SleepNanos(static_cast<double>(seconds) * 1e9 * TimeScale());
}

void UPDATE_SleepMillis(unsigned int millis) {
    SleepNanos(static_cast<double>(millis) * 1e6 * TimeScale());
}

double UPDATE_TickNanos() {
#ifdef UPDATE_TEST_HOOKS
    const char *text = std::getenv("UPDATE_TEST_WATCH_TICK");
    const double seconds = text ? std::strtod(text, nullptr) : 0.0;
    if (seconds > 0.0 && seconds <= 3600.0) {
        return seconds * 1e9;
    }
#endif
    return 1e9 * TimeScale();
}

void UPDATE_TestPause(const char *pszPoint) {
#ifdef UPDATE_TEST_HOOKS
    const char *text = std::getenv("UPDATE_TEST_PAUSE");
    const char *colon = text ? std::strchr(text, ':') : nullptr;
    if (colon == nullptr || std::string(text, colon) != pszPoint) {
        return;
    }
    const std::string base = std::string(colon + 1) + "/" + pszPoint;
    int fd = open((base + ".reached").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        close(fd);
    }
    // SleepNanos is called directly, so the time scale does not shorten these 10 ms rounds.
    for (int waited = 0; waited < 6000 && access((base + ".go").c_str(), F_OK) != 0; ++waited) {
        SleepNanos(1e7);
    }
#else
    (void)pszPoint;
#endif
}
