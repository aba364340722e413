#include "LastSession.h"

#include "HitListModel.h"
#include "HitsFile.h"
#include "HitsSaver.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// Makes the folder, its own part private to the user. Returns the failure.
QString MakePrivateFolder(const QString& folder)
{
    const QFileInfo parent(QFileInfo(folder).absolutePath());
    if (!QDir().mkpath(parent.absoluteFilePath()))
        return QStringLiteral("cannot create the folder \"%1\"").arg(parent.absoluteFilePath());
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("cannot create the folder \"%1\": %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    struct stat seen {};
    // Never through a link: the folder must be the user's own.
    if (::lstat(name.constData(), &seen) != 0 || !S_ISDIR(seen.st_mode) || seen.st_uid != ::geteuid())
        return QStringLiteral("\"%1\" is not a folder of this user's").arg(folder);
    if ((seen.st_mode & 0777) != 0700 && ::chmod(name.constData(), 0700) != 0)
        return QStringLiteral("cannot make the folder \"%1\" private: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

} // namespace

QString SessionFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    // The base directory rules: a relative path is to be ignored.
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(state + QStringLiteral("/dorvel-server"));
}

QString LastSessionPath()
{
    return SessionFolder() + QStringLiteral("/last-session.har");
}

QString KeepLastSession(const std::vector<THitRow>& rows, const THarSource& source, std::chrono::milliseconds limit)
{
    if (std::none_of(rows.begin(), rows.end(), [](const THitRow& row) { return HasHarEntry(row); }))
        return {};
    const QString folder = SessionFolder();
    // The session holds every client's headers and posted forms.
    if (THitsSaver::IsServedFolder(folder))
        return QStringLiteral("the session was not kept: its folder \"%1\" is within the served folder \"%2\", where "
                              "clients could ask for it; set XDG_STATE_HOME to a folder outside it")
            .arg(folder, QDir::currentPath());
    if (const QString failure = MakePrivateFolder(folder); !failure.isEmpty())
        return QStringLiteral("the session was not kept: ") + failure;
    std::atomic<int> done { 0 };
    std::atomic<bool> cancel { false };
    QString failure;
    QThread* saver = QThread::create([&] {
        failure = SaveHits(LastSessionPath(), rows, source, done, cancel, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    });
    saver->start();
    // Exit waits this long at most: then the save stops at its next row and
    // leaves the last session as it was.
    const bool inTime = saver->wait(QDeadlineTimer(limit));
    if (!inTime) {
        cancel = true;
        saver->wait();
    }
    delete saver;
    if (!inTime)
        return QStringLiteral("the session was not kept: saving %1 rows took over %2 s")
            .arg(rows.size())
            .arg(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    if (!failure.isEmpty())
        return QStringLiteral("the session was not kept: ") + failure;
    return {};
}
