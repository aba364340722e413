/*
 * Flattens one hit into text fields and joins fields into a separated line. CsvColumns and
 * CsvFields are tied together by position alone, so a column added, dropped or moved in one needs
 * the same change in the other.
 */
#include "HitsCsv.h"

#include "HitListModel.h"

#include <chrono>

QStringList CsvColumns()
{
    return { QStringLiteral("Time"), QStringLiteral("Hit"), QStringLiteral("Remote Host"), QStringLiteral("Message"),
             QStringLiteral("Data"), QStringLiteral("Headers"), QStringLiteral("Error"), QStringLiteral("Status"),
             QStringLiteral("Bytes"), QStringLiteral("Answer Time (ms)"), QStringLiteral("Accepted (UTC)"),
             QStringLiteral("Answer"), QStringLiteral("Send Failed") };
}

QStringList CsvFields(const THitRow& row)
{
    QStringList fields { row.Time };
    for (const std::string& text : row.Texts)
        fields << QString::fromLocal8Bit(text);
    if (row.Answer) {
        // Fixed notation with three decimals: 1.5 ms gives "1.500".
        const double ms = std::chrono::duration<double, std::milli>(row.Answer->Time).count();
        fields << StatusCodeOf(row.Answer->StatusLine) << QString::number(row.Answer->Bytes)
               << QString::number(ms, 'f', 3);
    } else {
        // Blanks hold the places of status, bytes and time, so the accepted time stays under its
        // caption.
        fields << QString() << QString() << QString();
    }
    fields << row.Accepted.toUTC().toString(Qt::ISODateWithMs);
    fields << (row.Answer ? QString::fromLocal8Bit(row.Answer->StatusLine) : QString());
    fields << (row.Answer ? (row.Answer->SendFailed ? QStringLiteral("yes") : QStringLiteral("no")) : QString());
    return fields;
}

QString DelimitedLine(const QStringList& fields, QChar separator)
{
    QString line;
    for (qsizetype field = 0; field < fields.size(); ++field) {
        if (field > 0)
            line += separator;
        const QString& text = fields[field];
        // Only the separator in use forces quotes: with a tab, a comma stays bare. Inner quotes
        // are doubled, so a"b becomes "a""b".
        if (text.contains(separator) || text.contains(u'"') || text.contains(u'\r') || text.contains(u'\n')) {
            QString quoted = text;
            quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
            line += u'"' + quoted + u'"';
        } else {
            line += text;
        }
    }
    return line;
}
