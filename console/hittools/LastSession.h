// The session kept across runs: at exit the hit list is saved as HAR in the
// user's state folder, private to the user and never where the server
// serves; File > Open Last Session opens it again (THitsOpener).
#pragma once

#include "HarExport.h"

#include <QString>

#include <chrono>
#include <vector>

struct THitRow;

// $XDG_STATE_HOME (an absolute path), else ~/.local/state, then the
// program's own folder. (Qt has no name for the state folder.)
QString SessionFolder();
// The last session's file in SessionFolder().
QString LastSessionPath();

// Saves the rows as the last session: the folder made 0700, the file 0600
// written through a QSaveFile. A list without a client's hit keeps the last
// session as it is. A save that takes longer than limit is given up, and the
// last session stays as it was. Refused when the folder is the served
// folder or within it. Returns the failure's text in one line, empty on
// success.
QString KeepLastSession(const std::vector<THitRow>& rows, const THarSource& source, std::chrono::milliseconds limit);
