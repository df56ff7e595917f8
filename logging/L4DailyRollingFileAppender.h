#pragma once

#include "logging/L4FileAppender.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kestrin::logging {

// A file appender that rolls over by date: when an event falls into a new period, app.log is
// moved to app.log.<suffix of the previous period> ("app.log.2024-03-01" when daily).
class L4DailyRollingFileAppender : public L4FileAppender {
  public:
    using Clock = std::chrono::system_clock;
    enum class Frequency {
        Never = 0,
        Monthly = 1,
        Weekly = 2,
        Daily = 3,
        HalfDaily = 4,
        Hourly = 5,
        Minutely = 6,
    };

    L4DailyRollingFileAppender(std::shared_ptr<L4Layout> layout, const std::string& fileName,
                               Frequency frequency = Frequency::Daily);
    // "RollingFrequency" ("monthly" ... "minutely", any case; daily when missing) plus the file
    // appender's keys.
    explicit L4DailyRollingFileAppender(const L4Properties& properties);

    Frequency rollingFrequency() const;
    // Also makes now the last roll-over date.
    void setRollingFrequency(Frequency frequency);
    Clock::time_point lastRollOverDate() const;
    void setLastRollOverDate(Clock::time_point date);
    // Where "now" comes from; tests move it instead of waiting.
    void setClock(std::function<Clock::time_point()> clock);

    // "daily" => Daily, any case; nothing for other text.
    static std::optional<Frequency> frequencyWithName(const std::string& name);
    // Whether two dates (local time) fall into the same period.
    static bool samePeriod(Frequency frequency, Clock::time_point a, Clock::time_point b);
    // The suffix naming the period of a date: "2024-03" monthly, "2024-03-9" weekly (the week's
    // first day of the year divided by 7), "2024-03-01" daily, "2024-03-01-PM" half-daily,
    // "2024-03-01-14" hourly, "2024-03-01-14-05" minutely.
    static std::string rollOverSuffix(Frequency frequency, Clock::time_point date);

  protected:
    void append(const L4LoggingEvent& event) override;

  private:
    void rollOverLocked(Clock::time_point now);

    Frequency frequency_ = Frequency::Daily;
    Clock::time_point lastRollOver_;
    std::function<Clock::time_point()> clock_;
};

}  // namespace kestrin::logging
