// SPDX-License-Identifier: GPL-3.0-or-later
#include "upload/RetrySchedule.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <locale>
#include <random>
#include <sstream>

namespace kestrin {

namespace {

// All-blank text gives an empty string; only spaces and tabs are stripped, from both ends.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// from_chars must consume every character, so "" or "5s" fails; accepted values run from 0 to 3600
// inclusive.
std::optional<double> seconds(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end || !std::isfinite(value) || value < 0 || value > 3600)
        return std::nullopt;
    return value;
}

}  // namespace

RetrySchedule RetrySchedule::standard() {
    if (const char* env = std::getenv("KESTRIN_RETRY_DELAYS"); env && *env) {
        std::vector<double> delays;
        std::istringstream in(env);
        std::string item;
        // One bad item discards the whole variable, not just that item: "1,x" falls back to {2,
        // 8}, and so does "1,,2" through its empty item.
        bool whole = true;
        while (std::getline(in, item, ','))
            if (auto value = seconds(trimmed(item)))
                delays.push_back(*value);
            else
                whole = false;
        if (whole && !delays.empty()) return RetrySchedule(std::move(delays));
    }
    return RetrySchedule({2.0, 8.0});
}

std::chrono::milliseconds RetrySchedule::waitAfter(
    std::int64_t attempt, std::optional<std::chrono::seconds> retryAfter) const {
    using std::chrono::milliseconds;
    if (retryAfter) return std::min<milliseconds>(*retryAfter, kLongestWait);
    if (delays_.empty()) return milliseconds(0);
    // attempt − 1 is clamped into the list: with {2, 8}, attempt 1 waits about 2 s, and attempt 2
    // and every later one about 8 s; attempt 0 or less uses the first delay.
    const auto index = static_cast<std::size_t>(
        std::clamp<std::int64_t>(attempt - 1, 0, static_cast<std::int64_t>(delays_.size()) - 1));
    // One generator per thread, seeded once, so threads share no random state and need no lock.
    thread_local std::minstd_rand random(std::random_device{}());
    std::uniform_real_distribution<double> jitter(0.75, 1.25);
    // Example: 8 s with a jitter draw of 0.9 gives 7200 ms.
    const double wait = delays_[index] * jitter(random) * 1000.0;
    return std::min<milliseconds>(milliseconds(std::llround(wait)), kLongestWait);
}

std::optional<std::chrono::seconds> RetrySchedule::parseRetryAfter(
    const std::string& value, std::chrono::system_clock::time_point now) {
    const std::string text = trimmed(value);
    if (text.empty()) return std::nullopt;
    if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Ten or more digits lie far beyond the cap, so they map straight to it without going
        // through stoll.
        if (text.size() > 9) return kLongestWait;
        return std::min(std::chrono::seconds(std::stoll(text)), kLongestWait);
    }
    // IMF-fixdate, the form HTTP/1.1 senders must use.
    std::tm tm{};
    std::istringstream in(text);
    // The classic locale makes the English day and month names parse whatever the user's locale
    // is.
    in.imbue(std::locale::classic());
    in >> std::get_time(&tm, "%a, %d %b %Y %H:%M:%S GMT");
    if (in.fail()) return std::nullopt;
    in >> std::ws;
    // Only trailing whitespace may follow the date.
    if (!in.eof()) return std::nullopt;
    // timegm reads the fields as UTC, matching the GMT in the date.
    const std::time_t when = ::timegm(&tm);
    if (when == static_cast<std::time_t>(-1)) return std::nullopt;
    const auto delta = std::chrono::system_clock::from_time_t(when) - now;
    if (delta <= std::chrono::seconds(0)) return std::chrono::seconds(0);
    // Rounded up, so a date 1.2 s ahead gives 2 s rather than 1.
    return std::min(std::chrono::ceil<std::chrono::seconds>(delta), kLongestWait);
}

}  // namespace kestrin
