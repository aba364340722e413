/*
 * Turns a hit row into an ordered list of texts and joins such a list into one line. CsvColumns
 * and CsvFields agree by position alone, so a column added to one needs its field at the same
 * place in the other. DelimitedLine runs its fields through SpreadsheetText itself, so callers
 * hand it raw texts.
 */
#include "HitsCsv.h"

#include "HitListModel.h"

#include <chrono>

QStringList CsvColumns()
{
    return { QStringLiteral("Time"), QStringLiteral("Hit"), QStringLiteral("Remote Host"), QStringLiteral("Message"),
             QStringLiteral("Data"), QStringLiteral("Headers"), QStringLiteral("Error"), QStringLiteral("Status"),
             QStringLiteral("Bytes"), QStringLiteral("Answer Time (ms)"), QStringLiteral("Accepted (UTC)"),
             QStringLiteral("Answer"), QStringLiteral("Send Failed"), QStringLiteral("Method") };
}

QStringList CsvFields(const THitRow& row)
{
    const dorvel::THit& hit = row.Hit;
    QStringList fields { row.Time, QString::fromLocal8Bit(ShownHitNumber(hit)) };
    // The header names five texts between Hit and Status, so the columns line up only while
    // kHitTexts is 5 and HitText runs in that order.
    for (size_t text = 0; text < dorvel::kHitTexts; ++text)
        fields << QString::fromLocal8Bit(hit.Text(static_cast<dorvel::HitText>(text)));
    const std::optional<dorvel::HitAnswer>& answer = hit.Answer;
    if (answer) {
        // A fractional count: 1500 microseconds become 1.5 and are written as "1.500", with a dot
        // whatever the user's locale.
        const double ms = std::chrono::duration<double, std::milli>(answer->Time).count();
        fields << StatusCodeText(answer->StatusCode) << QString::number(answer->Bytes) << QString::number(ms, 'f', 3);
    } else {
        // Blanks hold the places of Status, Bytes and Answer Time; without them the later fields
        // would shift three columns left.
        fields << QString() << QString() << QString();
    }
    fields << AcceptedOf(row).toString(Qt::ISODateWithMs);
    fields << (answer ? QString::fromLocal8Bit(answer->StatusLine) : QString());
    fields << (answer ? (answer->SendFailed ? QStringLiteral("yes") : QStringLiteral("no")) : QString());
    fields << QString::fromLatin1(hit.Method);
    return fields;
}

QString SpreadsheetText(const QString& text)
{
    QString cell = text;
    // What a spreadsheet reads as a formula (or, after a TAB or CR, may
    // trim to one) starts with one of these: a client chose the text.
    if (!cell.isEmpty())
        switch (cell.front().unicode()) {
        case u'=':
        case u'+':
        case u'-':
        case u'@':
        case u'\t':
        case u'\r':
            cell.prepend(u'\'');
            break;
        default:
            break;
        }
    // Tools that read CSV stop at a zero byte, or drop the rest of its line.
    cell.replace(QChar(u'\0'), QChar(u'\u2400'));
    return cell;
}

QString DelimitedLine(const QStringList& fields, QChar separator)
{
    QString line;
    for (qsizetype field = 0; field < fields.size(); ++field) {
        if (field > 0)
            line += separator;
        const QString text = SpreadsheetText(fields[field]);
        // Judged on the text after SpreadsheetText: with a comma as separator, =A,"b" has become
        // '=A,"b" and is written as "'=A,""b""".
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
