// Sleeps of the update flow. Test builds (UPDATE_TEST_HOOKS) may shorten them
// with the environment variable UPDATE_TEST_TIME_SCALE (a factor such as 0.01);
// production builds have no such setting.
#pragma once

void UPDATE_SleepSeconds(unsigned int seconds);
void UPDATE_SleepMillis(unsigned int millis);

// The watch's poll interval in nanoseconds: one second, scaled as the sleeps
// are. Test builds may set it instead with UPDATE_TEST_WATCH_TICK (seconds),
// so that a test can tell a watch that ends on the worker's end from one that
// ends on a poll.
[[nodiscard]] double UPDATE_TickNanos();

// Test builds only: when UPDATE_TEST_PAUSE names pszPoint ("NAME:DIR"), the
// run leaves DIR/NAME.reached and waits (a minute at most) for DIR/NAME.go,
// so that a test acts at a known point of the run. Nothing otherwise.
void UPDATE_TestPause(const char *pszPoint);
