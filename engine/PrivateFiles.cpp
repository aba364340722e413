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

bool TPrivateFiles::SameAsOneOf(const FileIdentity& asked, const std::string& log, const Paths& kept)
{
    const auto same = [&](const std::string& path) {
        const std::optional<FileIdentity> file = IdentityAt(path);
        return file && file->Device == asked.Device && file->Inode == asked.Inode;
    };
    if (!log.empty() && same(log))
        return true;
    // The current folder's log is nearly always one of the kept files too: it
    // is not looked at again.
    return std::any_of(kept.begin(), kept.end(), [&](const std::string& file) { return file != log && same(file); });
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
