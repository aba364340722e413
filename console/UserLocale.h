// The user's number, date and time separators, taken from the system locale
// once, so that formats depend on one value that tests can set.
#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <ctime>

class TUserLocale {
public:
    // The separators of QLocale::system().
    static TUserLocale System();

    QString ThousandSeparator = QStringLiteral(",");
    QString DateSeparator = QStringLiteral("/");
    QString TimeSeparator = QStringLiteral(":");
    QString DecimalSeparator = QStringLiteral(".");

    // The value as "%1.0n" gives it: digits grouped in threes from the right
    // with the thousands separator, a leading '-' for negatives.
    QString FormatHits(int32_t value) const { return FormatNumber(value); }
    // Any count in the same form.
    QString FormatNumber(int64_t value) const;
    // A byte count grouped as the hit counter is: 1234 -> "1,234".
    QString FormatBytes(uint64_t value) const;
    // Milliseconds to the nearest tenth, grouped, with the decimal
    // separator: 412 us -> "0.4 ms", 1234.56 ms -> "1,234.6 ms".
    QString FormatMilliseconds(std::chrono::nanoseconds time) const;

    // "yyyy/mm/dd hh:nn:ss" with '/' and ':' as the locale's separators.
    QString TimeStamp(const std::tm& time) const;
    // The time stamp of the current local time, built once per second.
    // One thread only.
    QString TimeStampNow() const;

private:
    mutable std::time_t stampSecond_ = 0;
    mutable QString stampDateSeparator_;
    mutable QString stampTimeSeparator_;
    mutable QString stamp_;
};
