// The hit list's rows as text for other tools: CSV for a file (every
// column, the answer's included) and tab-separated lines for the clipboard.
#pragma once

#include <QString>
#include <QStringList>

struct THitRow;

// The CSV file's header row's names, in column order.
QStringList CsvColumns();
// One row's fields, in CsvColumns' order: whole texts, numbers unformatted.
QStringList CsvFields(const THitRow& row);
// A text as a cell that a spreadsheet shows as text and never evaluates: a
// text that starts with '=', '+', '-', '@', TAB or CR gets a leading "'",
// and a zero byte becomes U+2400 (SYMBOL FOR NULL).
QString SpreadsheetText(const QString& text);
// Fields as SpreadsheetText gives them, joined by the separator, without a
// line end; a field holding the separator, a quote, CR or LF is put in
// quotes with its quotes doubled.
QString DelimitedLine(const QStringList& fields, QChar separator);
