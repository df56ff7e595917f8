// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// How long an upload waits before its next attempt: exponential back-off with jitter (about 2 s,
// then 8 s), or what the service asked for in "Retry-After", capped at five minutes.
class RetrySchedule {
  public:
    static constexpr std::chrono::seconds kLongestWait{300};

    // {2, 8} seconds, or the comma-separated seconds of KESTRIN_RETRY_DELAYS when it reads whole
    // ("0.1,0.2": quick retries for tests and scripts).
    static RetrySchedule standard();
    explicit RetrySchedule(std::vector<double> delays) : delays_(std::move(delays)) {}

    // The wait before attempt `attempt` + 1 (`attempt` >= 1 attempts made), jittered by up to a
    // quarter either way; a server's `retryAfter` wins when present.
    std::chrono::milliseconds waitAfter(std::int64_t attempt,
                                        std::optional<std::chrono::seconds> retryAfter) const;

    // "120" => 120 s; "Wed, 21 Oct 2026 07:28:00 GMT" => the seconds from `now` to then (0 when
    // past); capped at kLongestWait; anything else => nothing.
    static std::optional<std::chrono::seconds> parseRetryAfter(
        const std::string& value, std::chrono::system_clock::time_point now);

  private:
    std::vector<double> delays_;
};

}  // namespace kestrin
