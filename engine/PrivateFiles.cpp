#include "PrivateFiles.h"

#include "FileSystem.h"
#include "Text.h"

#include <algorithm>
#include <optional>

namespace dorvel {
namespace {

constexpr size_t kNoLook = static_cast<size_t>(-1);

} // namespace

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
    std::lock_guard looks(lookMutex_);
    LookFor(fullPath).Kept = true;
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

size_t TPrivateFiles::LogLook(const std::string& folder) const
{
    if (logName_.empty())
        return kNoLook;
    if (logFolder_.empty() || folder != logFolder_) {
        const size_t look = &LookFor(LogPath(folder)) - looks_.data();
        logFolder_ = folder;
        logLook_ = look;
    }
    return logLook_;
}

bool TPrivateFiles::SameAsOneOf(const FileIdentity& asked, const std::string& folder) const
{
    std::vector<std::string> unwatched;
    {
        std::lock_guard lock(lookMutex_);
        // The queue is read before any path is looked at again: a change
        // made while they are looked at is seen by the next question.
        if (watch_.Changed())
            for (TLook& look : looks_)
                look.Looked = false;
        // The current folder's log is nearly always one of the kept files
        // too: it is one look.
        const size_t log = LogLook(folder);
        for (size_t i = 0; i < looks_.size(); ++i) {
            TLook& look = looks_[i];
            if (!look.Kept && i != log)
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
    // One folder for the whole question, even when the current one changes
    // meanwhile.
    const std::string current = folder.empty() ? CurrentFolder() : std::string();
    const std::string& in = folder.empty() ? current : folder;
    if (NamesOneOf(fullPath, LogPath(in), *Kept()))
        return true;
    // Identity, not name, decides for every other path: no alias of a
    // private file serves it. A file that does not exist is no alias.
    const std::optional<FileIdentity> asked = IdentityAt(fullPath);
    return asked && SameAsOneOf(*asked, in);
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
    return SameAsOneOf(opened, folder.empty() ? CurrentFolder() : folder);
}

} // namespace dorvel
