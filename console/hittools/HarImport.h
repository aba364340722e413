// A HAR file read back as hit rows: this program's own (HarExport.h), whose
// "_hit" fields give every hit as it was shown, or one a browser exported,
// whose entries are rebuilt into requests as the client would have sent
// them. The rows are marked as from that file (THit::Source).
#pragma once

#include "UserLocale.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

struct THitRow;

// Files larger than this are refused: a file is read whole into memory, and
// this program's own saves of a full list stay well below it.
inline constexpr int64_t kMaxHarFileBytes = 256 * 1024 * 1024;

struct THarOpened {
    std::vector<THitRow> Rows;
    // Why nothing was opened, as the box says it; empty when the rows are
    // there.
    QString Failure;
};

// Any thread. Reads the file with Qt's JSON classes: a file that is not a
// regular file, is larger than kMaxHarFileBytes, is not JSON, has no
// "log.entries" list, has an entry of the wrong shape, or has more entries
// than room (the rows the list can still take) opens nothing and says why.
THarOpened ReadHarFile(const QString& path, const TUserLocale& locale, int room);
// The same from the file's bytes; source names the file in the rows and in
// the reasons.
THarOpened ReadHar(const QByteArray& json, const QString& source, const TUserLocale& locale, int room);
// Why a file named source opens nothing, as the box says it.
QString HarRefusal(const QString& source, const QString& reason);
// The reason a file of that many entries does not fit in the room the list
// has left.
QString NoRoomReason(qsizetype entries, int room, const TUserLocale& locale);
