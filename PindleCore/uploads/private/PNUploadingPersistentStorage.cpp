#include "PindleCore/uploads/private/PNUploadingPersistentStorage.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include "PindleCore/logging/PLog.hpp"
#include "platform/files/AppContainer.hpp"
#include "platform/files/FileError.hpp"

namespace pindle {

PNUploadingPersistentStorage& PNUploadingPersistentStorage::shared() {
    static auto* storage = new PNUploadingPersistentStorage(FollowContainer{});
    return *storage;
}

PNUploadingPersistentStorage::PNUploadingPersistentStorage(FollowContainer) : path_(), files_() {}

PNUploadingPersistentStorage::PNUploadingPersistentStorage(std::string path,
                                                           platform::FileManager::Options options)
    : path_(std::move(path)), files_(std::move(options)) {}

std::string PNUploadingPersistentStorage::uploadingsPath() const {
    if (path_)
        return *path_;
    // Named without making the folders: a read finds no file, and write() makes them.
    return platform::AppContainer::libraryPath() + "/" + folderName + "/" + fileName;
}

PNUploadingPersistentStorage::FileStamp PNUploadingPersistentStorage::stampOf(
    const std::string& path) const {
    return FileStamp{path, files_.versionOfItem(path)};
}

template <class Use>
decltype(auto) PNUploadingPersistentStorage::withRecords(Use&& use) const {
    const std::string path = uploadingsPath();
    FileStamp stamp = stampOf(path);
    {
        std::lock_guard lock(cacheMutex_);
        if (cached_ && stamp == stamp_)
            return use(std::as_const(*cached_));
    }
    Reading reading = read(path);
    std::lock_guard lock(cacheMutex_);
    if (!reading.failure)
        settle(reading, stamp);
    // Remembered only when the file did not change while it was read.
    if (!reading.failure && stampOf(path) == stamp) {
        cached_ = std::move(reading.records);
        cachedDamage_ = reading.damage;
        stamp_ = std::move(stamp);
        return use(std::as_const(*cached_));
    }
    return use(std::as_const(reading.records));
}

PNUploadingPersistentStorage::Reading PNUploadingPersistentStorage::current() const {
    const std::string path = uploadingsPath();
    FileStamp stamp = stampOf(path);
    {
        std::lock_guard lock(cacheMutex_);
        if (cached_ && stamp == stamp_)
            return Reading{*cached_, cachedDamage_, std::nullopt};
    }
    Reading reading = read(path);
    std::lock_guard lock(cacheMutex_);
    if (reading.failure)
        return reading;
    settle(reading, stamp);
    if (stampOf(path) == stamp) {
        cached_ = reading.records;
        cachedDamage_ = reading.damage;
        stamp_ = std::move(stamp);
    }
    return reading;
}

PNUploadingPersistentStorage::Reading PNUploadingPersistentStorage::read(
    const std::string& path) const {
    Reading reading;
    // No regular file, no records: a folder in its place, or a pipe that a read would wait on.
    if (const auto attributes = files_.attributesOfItem(path);
        attributes && !attributes->isRegularFile() && !attributes->isSymbolicLink()) {
        reading.damage.unreadable = true;
        return reading;
    }
    platform::Error error;
    if (auto bytes = files_.contentsOfFile(path, &error)) {
        if (auto decoded = PNUploadingState::decode(*bytes, &reading.damage.undecodable))
            reading.records = std::move(*decoded);
        else
            reading.damage.unreadable = true;
        return reading;
    }
    const std::optional<int> cause = platform::underlyingPOSIXCode(error);
    if (cause == ENOENT)
        return reading;  // no file is no records
    if (cause == EISDIR) {
        reading.damage.unreadable = true;
        return reading;
    }
    // Anything else (no descriptor or memory left, an input/output error, no permission)
    // says nothing of what the file holds: the records last known stand in for it.
    PLOG_ERROR(PLog_Uploading, "PLog_Uploading the upload records cannot be read now: %s",
               error.description().c_str());
    reading.failure = std::move(error);
    std::lock_guard lock(cacheMutex_);
    if (known_ && knownPath_ == path)
        reading.records = *known_;
    return reading;
}

std::optional<std::set<std::string>> PNUploadingPersistentStorage::damagedCopyNames(
    const std::string& path) const {
    std::set<std::string> names;
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return names;
    const std::string folder = path.substr(0, slash);
    platform::Error error;
    const auto listing = files_.contentsOfDirectory(folder, &error);
    if (!listing)
        return platform::underlyingPOSIXCode(error) == ENOENT
                   ? std::optional<std::set<std::string>>(names)
                   : std::nullopt;
    const std::string prefix = path.substr(slash + 1) + damagedSuffix;
    for (const std::string& name : *listing)
        if (name.starts_with(prefix))
            names.insert(name);
    return names;
}

void PNUploadingPersistentStorage::settle(Reading& reading, const FileStamp& stamp) const {
    std::vector<PNUploadingStatePtr>& records = reading.records;
    const auto holds = [&records](const std::string& videoID) {
        return std::any_of(records.begin(), records.end(),
                           [&](const auto& record) { return record->videoID() == videoID; });
    };
    if (knownPath_ != stamp.path) {
        // Another file: nothing is known of it yet, and the copies set aside before this first
        // look are no news later.
        known_.reset();
        restored_.clear();
        knownPath_ = stamp.path;
        copiesSeen_ = damagedCopyNames(stamp.path);
    } else if (known_) {
        bool lost = reading.damage.any();
        const bool lacksSome = std::any_of(known_->begin(), known_->end(), [&](const auto& record) {
            return !holds(record->videoID());
        });
        if (!lost && lacksSome) {
            // Gone from a file that reads: removed, unless a damaged file was set aside since
            // (by another process), whose records that one could not carry over. Copies that
            // could not be listed before are no news now.
            if (auto copies = damagedCopyNames(stamp.path)) {
                lost = copiesSeen_ &&
                       std::any_of(copies->begin(), copies->end(), [&](const std::string& name) {
                           return !copiesSeen_->count(name);
                       });
                copiesSeen_ = std::move(copies);
            }
        }
        if (lost)
            for (const auto& record : *known_)
                if (!holds(record->videoID()) &&
                    std::none_of(restored_.begin(), restored_.end(), [&](const auto& kept) {
                        return kept->videoID() == record->videoID();
                    }))
                    restored_.push_back(record);
    }
    for (const auto& record : restored_)
        if (!holds(record->videoID()))
            records.push_back(record);
    overlayUnwritten(records);
    known_ = records;
}

std::optional<platform::Error> PNUploadingPersistentStorage::lastWriteError() const {
    std::lock_guard lock(cacheMutex_);
    return lastWriteError_;
}

std::vector<std::string> PNUploadingPersistentStorage::damagedCopies() const {
    const std::string path = uploadingsPath();
    const std::string folder = path.substr(0, path.rfind('/'));
    std::vector<std::string> copies;
    // Sorted by name, and the names carry sortable times.
    for (const std::string& name : damagedCopyNames(path).value_or(std::set<std::string>{}))
        copies.push_back(folder + "/" + name);
    return copies;
}

std::optional<platform::Error> PNUploadingPersistentStorage::recordsError() const {
    const std::string path = uploadingsPath();
    const Reading reading = current();
    if (const auto& failure = reading.failure) {
        platform::Dictionary info = failure->userInfo();
        info[platform::Error::localizedDescriptionKey] =
            "the upload records in " + path +
            " cannot be read now (they are read again at the next look): " +
            failure->localizedDescription();
        return platform::Error(failure->domain(), failure->code(), std::move(info));
    }
    const Damage& found = reading.damage;
    if (found.unreadable) {
        return platform::Error(platform::CocoaError::domain,
                               platform::FileErrorCode::readCorruptFile,
                               {{platform::Error::localizedDescriptionKey,
                                 "the upload records in " + path + " cannot be read"},
                                {platform::filePathErrorKey, path}});
    }
    if (found.undecodable > 0) {
        return platform::Error(
            platform::CocoaError::domain, platform::FileErrorCode::readCorruptFile,
            {{platform::Error::localizedDescriptionKey,
              std::to_string(found.undecodable) + " of the upload records in " + path +
                  " cannot be read; media files without a record are kept"},
             {platform::filePathErrorKey, path}});
    }
    const std::vector<std::string> copies = damagedCopies();
    if (copies.empty())
        return std::nullopt;
    return platform::Error(
        platform::CocoaError::domain, platform::FileErrorCode::readCorruptFile,
        {{platform::Error::localizedDescriptionKey,
          "the upload records could not be read: the damaged file is kept as " + copies.back() +
              "; the uploads named only there are not listed, and their media files are kept "
              "until it is removed"},
         {platform::filePathErrorKey, copies.back()}});
}

namespace {

// "<path>.damaged-<UTC time>", with a number added when that name is taken.
std::string asideName(const platform::FileManager& files, const std::string& path,
                      const char* suffix) {
    const std::time_t seconds =
        static_cast<std::time_t>(platform::Date::now().timeIntervalSince1970());
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = path + suffix + stamp;
    std::string name = base;
    for (int n = 2; files.attributesOfItem(name); ++n) name = base + "-" + std::to_string(n);
    return name;
}

}  // namespace

std::optional<std::string> PNUploadingPersistentStorage::setAsideDamaged() {
    // Looked at first without the lock file, which another process may hold for long.
    if (!current().damage.any())
        return std::nullopt;
    std::lock_guard lock(changeMutex_);
    const auto locked = lockRecords(false);
    std::optional<std::string> copy;
    setAsideLocked(&copy);
    return copy;
}

bool PNUploadingPersistentStorage::setAsideLocked(std::optional<std::string>* copy) {
    // A file that cannot be read now is no damage: the caller's own reading fails.
    const Damage found = current().damage;
    if (!found.any())
        return true;
    const std::string path = uploadingsPath();
    const std::string aside = asideName(files_, path, damagedSuffix);
    if (!found.unreadable) {
        // The records that read stay in use: the file is copied aside whole, then written
        // again with them alone.
        platform::Error error;
        const auto bytes = files_.contentsOfFile(path, &error);
        const platform::Status kept =
            bytes ? files_.writeAtomically(aside, *bytes) : platform::Status(error);
        if (!kept.ok()) {
            PLOG_ERROR(PLog_Uploading,
                       "PLog_Uploading %zu of the upload records in %s cannot be read, and the "
                       "file cannot be kept aside (%s): left as it is, and not written over",
                       found.undecodable, path.c_str(), kept.error().description().c_str());
            return false;
        }
        PLOG_ERROR(PLog_Uploading,
                   "PLog_Uploading %zu of the upload records in %s cannot be read: the file is "
                   "kept aside whole as %s, the others stay in use",
                   found.undecodable, path.c_str(), aside.c_str());
        {
            std::lock_guard cacheLock(cacheMutex_);
            if (copiesSeen_)
                copiesSeen_->insert(aside.substr(aside.rfind('/') + 1));
        }
        if (!write(withRecords([](const auto& stored) { return stored; })))
            return false;
        if (copy)
            *copy = aside;
        return true;
    }
    if (platform::Status moved = files_.moveItem(path, aside); !moved.ok()) {
        PLOG_ERROR(PLog_Uploading,
                   "PLog_Uploading the upload records in %s cannot be read nor moved aside (%s): "
                   "left as they are, and not written over",
                   path.c_str(), moved.error().description().c_str());
        return false;
    }
    PLOG_ERROR(PLog_Uploading,
               "PLog_Uploading the upload records in %s cannot be read: kept aside as %s",
               path.c_str(), aside.c_str());
    {
        // What this storage knew of the file is laid over the next reading, which finds none.
        std::lock_guard cacheLock(cacheMutex_);
        cached_.reset();
        cachedDamage_ = {};
        if (copiesSeen_)
            copiesSeen_->insert(aside.substr(aside.rfind('/') + 1));
    }
    if (copy)
        *copy = aside;
    return true;
}

void PNUploadingPersistentStorage::overlayUnwritten(
    std::vector<PNUploadingStatePtr>& records) const {
    for (auto pending = unwritten_.begin(); pending != unwritten_.end();) {
        const PNUploadingState& mine = *pending->second;
        auto found = std::find_if(records.begin(), records.end(), [&](const auto& record) {
            return record->videoID() == mine.videoID();
        });
        // The count belongs to one session of one resolution; a record that moved on (or went)
        // meanwhile makes it meaningless.
        const bool sameSession =
            found != records.end() &&
            (*found)->urlToUpload().has_value() == mine.urlToUpload().has_value() &&
            (!mine.urlToUpload() ||
             (*found)->urlToUpload()->absoluteString() == mine.urlToUpload()->absoluteString()) &&
            (*found)->resolutionsUploaded() == mine.resolutionsUploaded();
        if (!sameSession) {
            pending = unwritten_.erase(pending);
            continue;
        }
        if ((*found)->bytesUploaded() < mine.bytesUploaded()) {
            auto laid = std::make_shared<PNUploadingState>(**found);
            laid->setBytesUploaded(mine.bytesUploaded());
            *found = std::move(laid);
        }
        ++pending;
    }
}

std::vector<PNUploadingStatePtr> PNUploadingPersistentStorage::uploadings() const {
    return withRecords([](const std::vector<PNUploadingStatePtr>& records) {
        std::vector<PNUploadingStatePtr> copies;
        copies.reserve(records.size());
        for (const auto& record : records)
            copies.push_back(std::make_shared<PNUploadingState>(*record));
        return copies;
    });
}

PNUploadingStatePtr PNUploadingPersistentStorage::uploading(const std::string& videoID) const {
    PNStoredUploadingStatePtr stored = storedUploading(videoID);
    return stored ? std::make_shared<PNUploadingState>(*stored) : nullptr;
}

PNStoredUploadingStatePtr PNUploadingPersistentStorage::storedUploading(
    const std::string& videoID) const {
    return withRecords([&](const std::vector<PNUploadingStatePtr>& records) {
        for (const auto& record : records)
            if (record->videoID() == videoID)
                return PNStoredUploadingStatePtr(record);
        return PNStoredUploadingStatePtr();
    });
}

bool PNUploadingPersistentStorage::contains(const std::string& videoID) const {
    return withRecords([&](const std::vector<PNUploadingStatePtr>& records) {
        return std::any_of(records.begin(), records.end(),
                           [&](const auto& record) { return record->videoID() == videoID; });
    });
}

void PNUploadingPersistentStorage::put(const PNUploadingStatePtr& record) {
    put(record, false);
}

void PNUploadingPersistentStorage::putProgress(const PNUploadingStatePtr& record) {
    put(record, true);
}

namespace {

// Puts `record` in the place of the record of its videoID, else at the end. The list shares
// the records it keeps with the cache; only the new one is copied, as the caller may go on
// changing its own.
void replaceOrAppend(std::vector<PNUploadingStatePtr>& records, const PNUploadingState& record) {
    auto copy = std::make_shared<PNUploadingState>(record);
    auto it = std::find_if(records.begin(), records.end(), [&](const auto& stored) {
        return stored->videoID() == copy->videoID();
    });
    if (it != records.end())
        *it = std::move(copy);
    else
        records.push_back(std::move(copy));
}

}  // namespace

std::unique_ptr<platform::FileLock> PNUploadingPersistentStorage::lockRecords(
    bool makeFolder) const {
    const std::string path = uploadingsPath();
    const auto slash = path.rfind('/');
    if (makeFolder && slash != std::string::npos && slash > 0)
        files_.createDirectory(path.substr(0, slash), true).ignoreError();
    return platform::FileLock::acquire(path + lockSuffix);
}

void PNUploadingPersistentStorage::put(const PNUploadingStatePtr& record, bool progressOnly) {
    std::lock_guard lock(changeMutex_);
    if (progressOnly && holdBack(record))
        return;
    const auto locked = lockRecords();
    auto records = recordsToChange("put");
    if (!records)
        return;
    replaceOrAppend(*records, *record);
    write(std::move(*records));
}

std::optional<std::vector<PNUploadingStatePtr>> PNUploadingPersistentStorage::recordsToChange(
    const char* change) {
    if (!setAsideLocked())
        return std::nullopt;
    Reading reading = current();
    if (reading.failure) {
        PLOG_ERROR(PLog_Uploading,
                   "PLog_Uploading %s of an upload record not written: the records cannot be "
                   "read now (%s)",
                   change, reading.failure->description().c_str());
        std::lock_guard cacheLock(cacheMutex_);
        lastWriteError_ = std::move(reading.failure);
        return std::nullopt;
    }
    return std::move(reading.records);
}

bool PNUploadingPersistentStorage::holdBack(const PNUploadingStatePtr& record) {
    const std::string path = uploadingsPath();
    const platform::Clock::Duration now = platform::Clock::current()->uptime();
    const auto interval = std::chrono::duration_cast<platform::Clock::Duration>(
        std::chrono::duration<double>(progressWriteInterval));
    {
        std::lock_guard cacheLock(cacheMutex_);
        // A reading before the last write's (another clock installed meanwhile) is no reason
        // to hold the write back.
        const bool recent = lastWrite_ && now >= *lastWrite_ && now - *lastWrite_ < interval;
        if (!recent || !cached_ || stamp_.path != path)
            return false;
    }
    auto records = withRecords([](const auto& stored) { return stored; });
    // A record the file does not hold is no progress of one it holds: written at once.
    if (std::none_of(records.begin(), records.end(),
                     [&](const auto& stored) { return stored->videoID() == record->videoID(); }))
        return false;
    replaceOrAppend(records, *record);
    std::lock_guard cacheLock(cacheMutex_);
    if (!cached_ || stamp_.path != path)
        return false;
    cached_ = std::move(records);
    unwritten_[record->videoID()] = std::make_shared<PNUploadingState>(*record);
    return true;
}

bool PNUploadingPersistentStorage::write(std::vector<PNUploadingStatePtr> records) {
    auto bytes = PNUploadingState::encode(records);
    if (!bytes)
        return false;
    const std::string path = uploadingsPath();
    const auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0)
        files_.createDirectory(path.substr(0, slash), true).ignoreError();
    const platform::Status status = files_.writeAtomically(path, *bytes);
    const bool written = status.ok();
    std::lock_guard lock(cacheMutex_);
    lastWriteError_ = written ? std::nullopt : std::optional<platform::Error>(status.error());
    if (written) {
        if (knownPath_ != path) {
            knownPath_ = path;
            copiesSeen_ = damagedCopyNames(path);
        }
        known_ = records;
        cached_ = std::move(records);
        cachedDamage_ = {};
        stamp_ = stampOf(path);
        // What was held back or laid back went out with the list, which came laid over with it.
        unwritten_.clear();
        restored_.clear();
    } else {
        cached_.reset();
    }
    lastWrite_ = platform::Clock::current()->uptime();
    return written;
}

void PNUploadingPersistentStorage::removeUploading(const std::string& videoID) {
    std::lock_guard lock(changeMutex_);
    const auto locked = lockRecords();
    auto records = recordsToChange("removal");
    if (!records)
        return;
    auto it = std::find_if(records->begin(), records->end(),
                           [&](const auto& stored) { return stored->videoID() == videoID; });
    if (it != records->end())
        records->erase(it);
    {
        // Gone for good, even should this write fail.
        std::lock_guard cacheLock(cacheMutex_);
        std::erase_if(restored_, [&](const auto& kept) { return kept->videoID() == videoID; });
    }
    write(std::move(*records));
}

void PNUploadingPersistentStorage::store(const std::vector<PNUploadingStatePtr>& records) {
    std::lock_guard lock(changeMutex_);
    const auto locked = lockRecords();
    if (!recordsToChange("store"))
        return;
    {
        // Exactly these records: nothing held back or known before is laid over them.
        std::lock_guard cacheLock(cacheMutex_);
        unwritten_.clear();
        restored_.clear();
    }
    std::vector<PNUploadingStatePtr> copies;
    copies.reserve(records.size());
    for (const auto& record : records)
        copies.push_back(std::make_shared<PNUploadingState>(*record));
    write(std::move(copies));
}

void PNUploadingPersistentStorage::flushUploadingInfo() {
    std::lock_guard lock(changeMutex_);
    // Without a folder there is no file to remove, and nothing is made for it.
    const auto locked = lockRecords(false);
    files_.removeItem(uploadingsPath()).ignoreError();
    std::lock_guard cacheLock(cacheMutex_);
    cached_.reset();
    unwritten_.clear();
    known_.reset();
    restored_.clear();
}

}  // namespace pindle
