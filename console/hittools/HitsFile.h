// Saves a copy of hit rows as a HAR (".har") or CSV (".csv") file.
#pragma once

#include "HarExport.h"

#include <QFileDevice>
#include <QString>

#include <optional>

#include <atomic>
#include <vector>

struct THitRow;

enum class THitsFormat { Har, Csv };

// The format a file name's suffix asks for, letter case aside; Har for any
// other.
THitsFormat HitsFormatOf(const QString& path);

// Any thread. Writes the rows through a QSaveFile: the file appears whole
// or not at all. Counts written rows in done; stops, leaving no file, once
// cancel is set. Returns the failure's text, empty on success.
// permissions: the file's, when given; else as a new file gets them.
QString SaveHits(const QString& path, const std::vector<THitRow>& rows, const THarSource& source,
                 std::atomic<int>& done, const std::atomic<bool>& cancel,
                 std::optional<QFileDevice::Permissions> permissions = std::nullopt);
