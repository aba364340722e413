/*
 * Writes rows through a QSaveFile, which holds the bytes in a temporary file until commit gives it
 * the name. The suffix picks CSV lines or a HAR object, built as text around entries serialised
 * singly. Both loops stop at a cancel or a failed write, and the end of SaveHits then drops or
 * commits the file. The caller may read done and set cancel from another thread meanwhile, hence
 * the atomics.
 */
#include "HitsFile.h"

#include "HitListModel.h"
#include "HitsCsv.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

THitsFormat HitsFormatOf(const QString& path)
{
    // The last dot decides: "hits.CSV" is Csv, "a.csv.har" is Har, and so is a name without a
    // suffix.
    return QFileInfo(path).suffix().compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0 ? THitsFormat::Csv
                                                                                              : THitsFormat::Har;
}

QString SaveHits(const QString& path, const std::vector<THitRow>& rows, const THarSource& source,
                 std::atomic<int>& done, const std::atomic<bool>& cancel,
                 std::optional<QFileDevice::Permissions> permissions)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString());
    // Set on the file before a byte is in it, and kept when it takes the name.
    if (permissions && !file.setPermissions(*permissions)) {
        file.cancelWriting();
        return QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString());
    }
    const auto write = [&file](const QByteArray& bytes) { return file.write(bytes) == bytes.size(); };
    bool written = true;
    if (HitsFormatOf(path) == THitsFormat::Csv) {
        written = write((DelimitedLine(CsvColumns(), u',') + QStringLiteral("\r\n")).toUtf8());
        for (const THitRow& row : rows) {
            if (cancel || !written)
                break;
            written = write((DelimitedLine(CsvFields(row), u',') + QStringLiteral("\r\n")).toUtf8());
            ++done;
        }
    } else {
        // The log object's members, then the entries one by one: a large
        // session is never held as one document.
        int left = 0;
        for (const THitRow& row : rows)
            left += HasHarEntry(row) ? 0 : 1;
        const QString comment = left ? QStringLiteral("%1 rows without a client (Startup) left out").arg(left) : QString();
        // The indented text ends in "}" and a line break. The chop takes both and the loop the
        // line break before them, which leaves the object open for a comma and "entries". HarLog
        // must give at least one member, or that comma would follow "{".
        QByteArray head = QJsonDocument(HarLog(comment)).toJson(QJsonDocument::Indented);
        // "{ ... }" -> "{ ..., "entries": [" ... "] }"
        head.chop(head.size() - head.lastIndexOf('}'));
        while (head.endsWith('\n') || head.endsWith(' '))
            head.chop(1);
        written = write("{\n    \"log\": " + head + ",\n        \"entries\": [\n");
        bool first = true;
        for (const THitRow& row : rows) {
            if (cancel || !written)
                break;
            if (HasHarEntry(row)) {
                QByteArray entry = QJsonDocument(HarEntry(row, source)).toJson(QJsonDocument::Compact);
                written = write((first ? "            " : ",\n            ") + entry);
                first = false;
            }
            // Rows without an entry count too, so done reaches rows.size() and not the number of
            // entries.
            ++done;
        }
        written = written && write("\n        ]\n    }\n}\n");
    }
    // Tested before commit, so a cancel set after the last row still drops the file. The empty
    // text is also what success returns: only cancel tells the two apart.
    if (cancel) {
        file.cancelWriting();
        return {};
    }
    // After a failed write commit is skipped, and QSaveFile's destructor discards the temporary
    // file.
    if (!written || !file.commit())
        return QStringLiteral("Cannot write file \"%1\". %2").arg(path, file.errorString());
    return {};
}
