// The layer's clock: tick counts, sleeping and wall time, real or virtual.
//
// In real time the clock follows the host's monotonic and wall clocks. In
// virtual time (switched on by a test) it stands still until something moves
// it: Sleep and an expiring wait advance it at once by their time-out, and a
// test can advance it itself, so a 30-second wait costs no real time. Wall
// time moves with the virtual clock from the moment virtual time began.
//
// Waiters on kernel objects register with the clock so that a test's advance
// wakes them to re-check their deadline.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// Milliseconds on the monotonic clock (GetTickCount's base).
std::uint64_t MonotonicMs();

// 100-nanosecond intervals since 1601-01-01 UTC (FILETIME's base).
std::uint64_t WallTimeFileTime();

// Sleeps in real time, or advances the virtual clock at once.
void SleepMs(std::uint32_t ms);

bool IsVirtualTime();

// Switches to virtual time, starting at the current readings, or back to
// real time.
void SetVirtualTimeForTesting(bool on);

// Moves the virtual clock forward (no effect in real time) and wakes every
// registered waiter.
void AdvanceClockForTesting(std::uint64_t ms);

// A waiter's wake-up, called (without the clock's lock) after every advance.
// Returns a registration id for UnregisterClockWaiter.
std::uint64_t RegisterClockWaiter(std::function<void()> wake);
void UnregisterClockWaiter(std::uint64_t id);

// FILETIME of 1970-01-01, in 100 ns units since 1601.
inline constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

}  // namespace platform
