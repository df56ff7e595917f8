/*
 * Extends the file appender with time-based roll-over. Before each event it compares the current
 * time with the last roll-over, in local time, at the chosen frequency. When the period has
 * changed, it closes the file, renames it with a suffix for the period just ended, and reopens the
 * live name. The clock can be replaced; without one it uses Clock::now(). Frequency, clock and
 * last roll-over date are read and written with the appender's mutex held.
 */
#include "logging/L4DailyRollingFileAppender.h"

#include "logging/L4LogLog.h"
#include "logging/L4Properties.h"
#include "platform/Format.h"

#include <strings.h>

#include <ctime>
#include <filesystem>

namespace kestrin::logging {

namespace fs = std::filesystem;

namespace {

// The week starts on Sunday, as in the C locale.
constexpr int kFirstWeekday = 0;

// localtime_r fills a tm owned by the caller instead of the shared static buffer that
// std::localtime uses.
std::tm localTime(L4DailyRollingFileAppender::Clock::time_point date) {
    std::time_t seconds = L4DailyRollingFileAppender::Clock::to_time_t(date);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

// The first day of the date's week, at noon (clear of daylight-saving jumps).
std::tm weekStart(const std::tm& date) {
    std::tm start = date;
    // Steps back to the week's Sunday. A Wednesday (tm_wday 3) goes back (3 - 0 + 7) % 7 = 3 days;
    // mktime then normalises a tm_mday below 1 into the previous month or year.
    start.tm_mday -= (date.tm_wday - kFirstWeekday + 7) % 7;
    start.tm_hour = 12;
    start.tm_min = start.tm_sec = 0;
    // A tm_isdst of -1 lets mktime work out daylight saving for the date itself, and mktime also
    // recomputes tm_yday and tm_wday for the shifted day.
    start.tm_isdst = -1;
    std::mktime(&start);
    return start;
}

std::string formatted(const char* pattern, const std::tm& date) {
    char text[64];
    // strftime returns 0 when the result does not fit in 64 bytes, which gives an empty string.
    size_t n = std::strftime(text, sizeof text, pattern, &date);
    return std::string(text, n);
}

}  // namespace

L4DailyRollingFileAppender::L4DailyRollingFileAppender(std::shared_ptr<L4Layout> layout,
                                                       const std::string& fileName,
                                                       Frequency frequency)
    : L4FileAppender(std::move(layout), fileName, true), frequency_(frequency) {
    // The first period starts at construction time; the existing file's age plays no part.
    lastRollOver_ = Clock::now();
}

L4DailyRollingFileAppender::L4DailyRollingFileAppender(const L4Properties& properties)
    : L4FileAppender(properties) {
    // A missing key keeps the member's initial frequency. An unrecognised name logs a warning and
    // also leaves frequency_ unchanged.
    if (auto name = properties.stringForKey("RollingFrequency")) {
        if (auto frequency = frequencyWithName(*name)) {
            frequency_ = *frequency;
        } else {
            L4LogLog::warn(format("Invalid RollingFrequency \"%@\", rolling daily.", *name));
        }
    }
    lastRollOver_ = Clock::now();
}

L4DailyRollingFileAppender::Frequency L4DailyRollingFileAppender::rollingFrequency() const {
    std::lock_guard lock(mutex());
    return frequency_;
}

void L4DailyRollingFileAppender::setRollingFrequency(Frequency frequency) {
    std::lock_guard lock(mutex());
    frequency_ = frequency;
    // Changing the frequency restarts the period from the current time, so the next event is not
    // compared against a period measured under the old frequency.
    lastRollOver_ = clock_ ? clock_() : Clock::now();
}

L4DailyRollingFileAppender::Clock::time_point L4DailyRollingFileAppender::lastRollOverDate() const {
    std::lock_guard lock(mutex());
    return lastRollOver_;
}

void L4DailyRollingFileAppender::setLastRollOverDate(Clock::time_point date) {
    std::lock_guard lock(mutex());
    lastRollOver_ = date;
}

void L4DailyRollingFileAppender::setClock(std::function<Clock::time_point()> clock) {
    std::lock_guard lock(mutex());
    clock_ = std::move(clock);
}

std::optional<L4DailyRollingFileAppender::Frequency> L4DailyRollingFileAppender::frequencyWithName(
    const std::string& name) {
    static const std::pair<const char*, Frequency> names[] = {
        {"monthly", Frequency::Monthly}, {"weekly", Frequency::Weekly},
        {"daily", Frequency::Daily},     {"half_daily", Frequency::HalfDaily},
        {"hourly", Frequency::Hourly},   {"minutely", Frequency::Minutely},
    };
    for (const auto& [text, frequency] : names)
        if (strcasecmp(name.c_str(), text) == 0) return frequency;
    return std::nullopt;
}

bool L4DailyRollingFileAppender::samePeriod(Frequency frequency, Clock::time_point a,
                                            Clock::time_point b) {
    std::tm x = localTime(a), y = localTime(b);
    // Days are compared by year and day of year together, so 31 December and 1 January of the next
    // year are different days.
    bool sameDay = x.tm_year == y.tm_year && x.tm_yday == y.tm_yday;
    switch (frequency) {
        case Frequency::Never:
            return true;
        case Frequency::Monthly:
            return x.tm_year == y.tm_year && x.tm_mon == y.tm_mon;
        case Frequency::Weekly: {
            std::tm wx = weekStart(x), wy = weekStart(y);
            // Two dates share a week when their week starts fall on the same day. Comparing the
            // starts also handles weeks that cross a month or year end.
            return wx.tm_year == wy.tm_year && wx.tm_yday == wy.tm_yday;
        }
        case Frequency::Daily:
            return sameDay;
        case Frequency::HalfDaily:
            // Half days split at noon: 11:59 and 12:00 on the same day are different periods.
            return sameDay && (x.tm_hour < 12) == (y.tm_hour < 12);
        case Frequency::Hourly:
            return sameDay && x.tm_hour == y.tm_hour;
        case Frequency::Minutely:
            return sameDay && x.tm_hour == y.tm_hour && x.tm_min == y.tm_min;
    }
    return true;
}

std::string L4DailyRollingFileAppender::rollOverSuffix(Frequency frequency,
                                                       Clock::time_point date) {
    std::tm local = localTime(date);
    switch (frequency) {
        case Frequency::Monthly:
            return formatted("%Y-%m", local);
        case Frequency::Weekly:
            // The month comes from the date itself, and the number is (day of year of the week's
            // Sunday + 1) / 7. A Sunday on 8 January has tm_yday 7, giving 8 / 7 = 1.
            return formatted("%Y-%m-", local) + std::to_string((weekStart(local).tm_yday + 1) / 7);
        case Frequency::HalfDaily:
            // %p is the AM/PM designation of the current locale.
            return formatted("%Y-%m-%d-%p", local);
        case Frequency::Hourly:
            return formatted("%Y-%m-%d-%H", local);
        case Frequency::Minutely:
            return formatted("%Y-%m-%d-%H-%M", local);
        case Frequency::Never:
        case Frequency::Daily:
            break;
    }
    return formatted("%Y-%m-%d", local);
}

void L4DailyRollingFileAppender::append(const L4LoggingEvent& event) {
    if (frequency_ != Frequency::Never) {
        Clock::time_point now = clock_ ? clock_() : Clock::now();
        // append runs from doAppend with the lock held, so rollOverLocked may use the file state
        // directly.
        if (!samePeriod(frequency_, now, lastRollOver_)) rollOverLocked(now);
    }
    L4FileAppender::append(event);
}

void L4DailyRollingFileAppender::rollOverLocked(Clock::time_point now) {
    // The suffix names the period that has just ended, taken from the last roll-over date rather
    // than from now. Rolling daily at 00:05 on the 2nd names the backup for the 1st.
    const std::string suffix = rollOverSuffix(frequency_, lastRollOver_);
    // The new period starts even when there is no file name to roll, so the check does not fire
    // again on every event in this period.
    lastRollOver_ = now;
    const std::string& live = fileNameLocked();
    if (live.empty()) return;
    closeHandle();
    // Never overwrite an earlier backup (a clock set back, a repeated hour): number the new one.
    std::string target = live + "." + suffix;
    std::error_code error;
    // If live.S exists, tries live.S.1, then live.S.2, and so on until a name is free. Passing the
    // error code keeps exists from throwing.
    for (int n = 1; fs::exists(target, error); ++n)
        target = live + "." + suffix + "." + std::to_string(n);
    // A missing live file is not renamed. A failed rename is only reported.
    if (fs::exists(live, error)) {
        fs::rename(live, target, error);
        if (error) L4LogLog::error(format("Unable to move file from %@ to %@", live, target));
    }
    // Reopening happens whether or not the rename took place or succeeded.
    reopenAfterRollOver();
}

}  // namespace kestrin::logging
