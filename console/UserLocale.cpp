#include "UserLocale.h"

#include <QLocale>

namespace {

// The first separator between the fields of a locale's date or time format;
// empty when there is none worth using (a blank only parts words).
QString SeparatorOf(const QString& format)
{
    bool inQuote = false;
    bool afterField = false;
    for (const QChar c : format) {
        if (c == u'\'') {
            inQuote = !inQuote;
            continue;
        }
        if (inQuote)
            continue;
        if (c.isLetter()) {
            afterField = true;
            continue;
        }
        if (afterField && !c.isSpace())
            return QString(c);
        afterField = false;
    }
    return {};
}

// The digits of a magnitude grouped in threes from the right.
QString Grouped(uint64_t value, const QString& separator)
{
    const QString digits = QString::number(value);
    QString text;
    text.reserve(digits.size() + digits.size() / 3 * separator.size() + 1);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += separator;
        text += digits[i];
    }
    return text;
}

} // namespace

TUserLocale TUserLocale::System()
{
    const QLocale system = QLocale::system();
    TUserLocale locale;
    if (!system.groupSeparator().isEmpty())
        locale.ThousandSeparator = system.groupSeparator();
    if (const QString date = SeparatorOf(system.dateFormat(QLocale::ShortFormat)); !date.isEmpty())
        locale.DateSeparator = date;
    if (const QString time = SeparatorOf(system.timeFormat(QLocale::ShortFormat)); !time.isEmpty())
        locale.TimeSeparator = time;
    if (!system.decimalPoint().isEmpty())
        locale.DecimalSeparator = system.decimalPoint();
    return locale;
}

QString TUserLocale::FormatNumber(int64_t value) const
{
    // The magnitude unsigned: the lowest value has no positive counterpart.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const QString digits = Grouped(magnitude, ThousandSeparator);
    return value < 0 ? u'-' + digits : digits;
}

QString TUserLocale::FormatBytes(uint64_t value) const
{
    return Grouped(value, ThousandSeparator);
}

QString TUserLocale::FormatMilliseconds(std::chrono::nanoseconds time) const
{
    const uint64_t tenths = time.count() < 0 ? 0 : (static_cast<uint64_t>(time.count()) + 50'000) / 100'000;
    return Grouped(tenths / 10, ThousandSeparator) + DecimalSeparator + QString::number(tenths % 10)
        + QStringLiteral(" ms");
}

QString TUserLocale::TimeStamp(const std::tm& time) const
{
    auto two = [](int n) { return QString::number(n).rightJustified(2, u'0'); };
    return QString::number(time.tm_year + 1900).rightJustified(4, u'0') + DateSeparator + two(time.tm_mon + 1)
        + DateSeparator + two(time.tm_mday) + u' ' + two(time.tm_hour) + TimeSeparator + two(time.tm_min)
        + TimeSeparator + two(time.tm_sec);
}

QString TUserLocale::TimeStampNow() const
{
    // localtime_r keeps the zone it has read; QDateTime::currentDateTime
    // reads the zone file again on every call, once per hit here. Hits come
    // many to a second: the text is built when the second changes.
    const std::time_t now = std::time(nullptr);
    if (now != stampSecond_ || stamp_.isEmpty() || DateSeparator != stampDateSeparator_
        || TimeSeparator != stampTimeSeparator_) {
        std::tm local {};
        localtime_r(&now, &local);
        stamp_ = TimeStamp(local);
        stampSecond_ = now;
        stampDateSeparator_ = DateSeparator;
        stampTimeSeparator_ = TimeSeparator;
    }
    return stamp_;
}
