#include "PrivateFiles.h"

#include "FileSystem.h"
#include "Text.h"

#include <algorithm>
#include <optional>

namespace dorvel {

TPrivateFiles::TPrivateFiles(std::string logName) : logName_(std::move(logName))
{
}

void TPrivateFiles::Keep(const std::string& fullPath)
{
    std::lock_guard lock(mutex_);
    if (std::find(kept_->begin(), kept_->end(), fullPath) != kept_->end())
        return;
    auto kept = std::make_shared<Paths>(*kept_);
    kept->push_back(fullPath);
    kept_ = std::move(kept);
}

std::shared_ptr<const TPrivateFiles::Paths> TPrivateFiles::Kept() const
{
    std::lock_guard lock(mutex_);
    return kept_;
}

bool TPrivateFiles::SameFile(std::string_view asked, std::string_view kept)
{
    return SameTextAscii(asked, kept);
}

std::string TPrivateFiles::LogPath(const std::string& folder) const
{
    if (logName_.empty())
        return {};
    // The log of the folder the request's paths were made full in, even when
    // the folder was changed by other means than the chooser. FullPath joins
    // a bare name to a plain folder in one string.
    return FullPath(logName_, folder.empty() ? CurrentFolder() : folder);
}

bool TPrivateFiles::NamesOneOf(const std::string& fullPath, const std::string& log, const Paths& kept)
{
    if (!log.empty() && SameFile(fullPath, log))
        return true;
    return std::any_of(kept.begin(), kept.end(), [&](const std::string& file) { return SameFile(fullPath, file); });
}

TPrivateFiles::TLook& TPrivateFiles::LookFor(const std::string& path) const
{
    for (TLook& look : looks_)
        if (look.Path == path)
            return look;
    return looks_.emplace_back(TLook { path });
}

bool TPrivateFiles::SameAsOneOf(const FileIdentity& asked, const std::string& log, const Paths& kept) const
{
    std::vector<std::string> unwatched;
    {
        std::lock_guard lock(lookMutex_);
        // The queue is read before any path is looked at again: a change
        // made while they are looked at is seen by the next question.
        if (watch_.Changed())
            for (TLook& look : looks_)
                look.Looked = false;
        for (; keptLooks_ < kept.size(); ++keptLooks_)
            LookFor(kept[keptLooks_]).Kept = true;
        // The current folder's log is nearly always one of the kept files
        // too: it is one look.
        const TLook* const logLook = log.empty() ? nullptr : &LookFor(log);
        for (TLook& look : looks_) {
            if (!look.Kept && &look != logLook)
                continue;
            if (!look.Looked) {
                // Watched first, then looked at: a change in between is an
                // event.
                look.Watched = watch_.Watch(look.Path);
                const std::optional<FileIdentity> file = look.Watched ? IdentityAt(look.Path) : std::nullopt;
                look.Exists = file.has_value();
                look.Device = file ? file->Device : 0;
                look.Inode = file ? file->Inode : 0;
                look.Looked = true;
            }
            if (!look.Watched)
                unwatched.push_back(look.Path);
            else if (look.Exists && look.Device == asked.Device && look.Inode == asked.Inode)
                return true;
        }
    }
    // What a path that is not watched names can change unseen (a symbolic
    // link's target, a network folder): it is looked at every time, without
    // holding up other questions.
    return std::any_of(unwatched.begin(), unwatched.end(), [&](const std::string& path) {
        const std::optional<FileIdentity> file = IdentityAt(path);
        return file && file->Device == asked.Device && file->Inode == asked.Inode;
    });
}

bool TPrivateFiles::IsPrivate(const std::string& fullPath, const std::string& folder) const
{
    const std::string log = LogPath(folder);
    const std::shared_ptr<const Paths> kept = Kept();
    if (NamesOneOf(fullPath, log, *kept))
        return true;
    // Identity, not name, decides for every other path: no alias of a
    // private file serves it. A file that does not exist is no alias.
    const std::optional<FileIdentity> asked = IdentityAt(fullPath);
    return asked && SameAsOneOf(*asked, log, *kept);
}

bool TPrivateFiles::IsPrivateByName(const std::string& fullPath, const std::string& folder) const
{
    // The log's full path is only made for a path that ends in its name.
    const std::string_view name = std::string_view(fullPath).substr(fullPath.find_last_of('/') + 1);
    const std::string log = SameTextAscii(name, logName_) ? LogPath(folder) : std::string();
    return NamesOneOf(fullPath, log, *Kept());
}

bool TPrivateFiles::IsPrivateOpen(const FileIdentity& opened, const std::string& folder) const
{
    return SameAsOneOf(opened, LogPath(folder), *Kept());
}

} // namespace dorvel
