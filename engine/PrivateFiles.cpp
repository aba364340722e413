#include "PrivateFiles.h"

#include "FileSystem.h"
#include "Resources.h"
#include "Text.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <utility>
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

void TPrivateFiles::ReadWatch(std::vector<std::shared_ptr<const TFileHandle>>& closing) const
{
    // The queue is read before any path is looked at again: a change made
    // while they are looked at is seen by the next question.
    if (watch_.Changed())
        ForgetLooks(closing);
}

void TPrivateFiles::ForgetLooks(std::vector<std::shared_ptr<const TFileHandle>>& closing) const
{
    ++changes_;
    for (TLook& look : looks_)
        look.Looked = false;
    for (TKeptOpen& kept : keptOpen_)
        closing.push_back(std::move(kept.File));
    keptOpen_.clear();
}

bool TPrivateFiles::SameAsLooked(const FileIdentity& asked, const std::string& folder,
                                 std::vector<std::string>& unwatched) const
{
    // The current folder's log is nearly always one of the kept files too:
    // it is one look.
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
    return false;
}

bool TPrivateFiles::SameAsUnwatched(const FileIdentity& asked, const std::vector<std::string>& unwatched)
{
    // What a path that is not watched names can change unseen (a symbolic
    // link's target, a network folder): it is looked at every time, without
    // holding up other questions.
    return std::any_of(unwatched.begin(), unwatched.end(), [&](const std::string& path) {
        const std::optional<FileIdentity> file = IdentityAt(path);
        return file && file->Device == asked.Device && file->Inode == asked.Inode;
    });
}

bool TPrivateFiles::SameAsOneOf(const FileIdentity& asked, const std::string& folder) const
{
    std::vector<std::string> unwatched;
    std::vector<std::shared_ptr<const TFileHandle>> closing;
    {
        std::lock_guard lock(lookMutex_);
        ReadWatch(closing);
        if (SameAsLooked(asked, folder, unwatched))
            return true;
    }
    return SameAsUnwatched(asked, unwatched);
}

int TPrivateFiles::OpenServed(const std::string& fullPath, const std::string& folder, TServedFile& served) const
{
    const std::string current = folder.empty() ? CurrentFolder() : std::string();
    const std::string& in = folder.empty() ? current : folder;
    std::vector<std::string> unwatched;
    std::vector<std::shared_ptr<const TFileHandle>> closing;
    std::shared_ptr<const TFileHandle> file;
    FileIdentity identity;
    bool keep = false;
    uint64_t changes = 0;
    const auto named = [&](const TKeptOpen& open) { return open.Path == fullPath; };
    {
        std::lock_guard lock(lookMutex_);
        if (keepAtMost_ == static_cast<size_t>(-1))
            keepAtMost_ = static_cast<size_t>(std::min<uint64_t>(kKeptOpen, DescriptorLimit() / 16));
        const auto kept = std::find_if(keptOpen_.begin(), keptOpen_.end(), named);
        const bool found = kept != keptOpen_.end();
        if (found || keptOpen_.size() < keepAtMost_) {
            // A kept file is valid while the watch has nothing to tell, which
            // is the one poll this question asks anyway. And events already
            // queued are told from the names watched so far before a new one
            // is watched: a file made just before its first request would
            // otherwise count its own making as a change.
            const uint64_t before = changes_;
            ReadWatch(closing);
            // A change let go of every kept file, this one too.
            if (found && changes_ == before) {
                kept->Used = true;
                file = kept->File;
                identity.Device = kept->Device;
                identity.Inode = kept->Inode;
                if (SameAsLooked(identity, in, unwatched))
                    return ENOENT;
            }
        }
        if (!file && keptOpen_.size() < keepAtMost_) {
            // Watched first, then opened: a change in between is an event,
            // and the file is not kept.
            keep = watch_.Watch(fullPath);
            changes = changes_;
        }
    }
    if (file) {
        if (SameAsUnwatched(identity, unwatched))
            return ENOENT;
        // The descriptor names the same file; its size and time are read now.
        if (fstat(file->Get(), &served.Status) != 0)
            return errno;
        served.File = std::move(file);
        return 0;
    }
    // A FIFO must not hold the worker until a writer comes: it is refused
    // like every file that is not a regular one.
    TFileHandle handle(OpenRegularFile(fullPath, O_RDONLY, 0, &served.Status));
    if (handle.Get() < 0)
        return errno;
    auto opened = std::make_shared<const TFileHandle>(std::move(handle));
    identity = IdentityOf(served.Status);
    {
        std::lock_guard lock(lookMutex_);
        ReadWatch(closing);
        if (SameAsLooked(identity, in, unwatched))
            return ENOENT;
        keep = keep && changes == changes_ && keptOpen_.size() < keepAtMost_
            && std::none_of(keptOpen_.begin(), keptOpen_.end(), named);
        if (keep)
            keptOpen_.push_back(TKeptOpen { fullPath, opened, identity.Device, identity.Inode });
    }
    if (SameAsUnwatched(identity, unwatched))
        return ENOENT;
    served.File = std::move(opened);
    return 0;
}

bool TPrivateFiles::CloseUnused() const
{
    std::vector<std::shared_ptr<const TFileHandle>> closing;
    std::lock_guard lock(lookMutex_);
    std::erase_if(keptOpen_, [&](TKeptOpen& kept) {
        if (std::exchange(kept.Used, false))
            return false;
        closing.push_back(std::move(kept.File));
        return true;
    });
    // Names are only ever added between changes: each file asked for once
    // adds its own, and its folders.
    if (watch_.Names() > kWatchedNames || watch_.Folders() > kWatchedFolders) {
        watch_.Forget();
        ForgetLooks(closing);
    }
    return !keptOpen_.empty();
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
