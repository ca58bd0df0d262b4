// PNUploadingPersistentStorage: keeps every upload record in one JSON file, "uploadingData" in
// the folder "p.sdk" of the application's Library, so unfinished uploads survive a restart.
//
// The file is the truth, shared by every process of the application home: the storage keeps
// the records it last read or wrote, and reads the file again whenever it is not the one seen
// then (another path, or another file identity, size or modification time), so a reader skips
// parsing only what it has parsed before; that one look at the file is all a lookup costs
// besides copying the record it returns. Every change reads the file afresh and rewrites it
// whole through FileManager::writeAtomically while it holds the lock file beside it
// ("uploadingData.lock", see platform::FileLock), so two processes' changes never lose one
// another, and a reader (which takes no lock), or a process killed at any moment, sees either
// the previous list or the new one, never a torn file; the one exception is putProgress(),
// whose rewrites may wait (see there).
//
// A missing file is an empty list. A file that is there but whose bytes do not read (a damaged
// byte, cut short, emptied, not JSON or not a list of records) or that is no regular file (a
// folder in its place) is damaged: it is never written over. The next change, or
// setAsideDamaged(), first renames it "uploadingData.damaged-<UTC time>" beside it and logs
// that, and recordsError() says the records could not be read for as long as such a copy lies
// there, so that nothing takes the videos it held for unknown ones.
// A file that reads but holds records that do not (a required key missing or of another kind)
// lists the others, which stay in use; it counts as damaged all the same: the next change, or
// setAsideDamaged(), copies it aside whole under that name before it writes the readable
// records alone, and recordsError() answers as above.
// What a damage takes from the file is not taken from this process: the storage keeps the
// records it last read whole (or wrote), and while the file is damaged its readers get those;
// the records of them that a damaged file lacks, or that went missing from a file rewritten
// after another process set a damaged one aside (a copy this storage had not seen), are laid
// back over what the file holds until this storage's next write keeps them. So the uploads of
// every process sharing the home go on, and the copy and the file together lose no record any
// of them knew. A record another process removed after this storage last read the file and
// before the damage comes back with the others: nothing tells the two apart, and a record too
// many is an upload the next start drops or reports, where one too few loses a video.
// Any other failure to read the file (no descriptor or memory left, an input/output error, no
// permission for a while) says nothing of its bytes: it is no damage and nothing is set aside.
// Readers get the records last known, recordsError() names the failure, the change at hand is
// dropped (logged, and kept as lastWriteError()), and the next call reads the file again.
// The changes report no error otherwise: the records are a best-effort journal of the upload
// side (without the lock file, a change goes ahead unlocked).
//
// Its one caller is PNUploadingStateManager, which keeps the uploads list in step.
//
// Thread-safety: safe from any thread. A change (read, modify, write) runs under the storage's
// own mutex, then the lock file, so no two changes of any processes interleave. Calls nothing
// back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "PindleCore/uploads/PNUploadingState.hpp"
#include "platform/dispatch/Clock.hpp"
#include "platform/files/FileLock.hpp"
#include "platform/files/FileManager.hpp"

namespace pindle {

class PNUploadingPersistentStorage {
  public:
    static constexpr const char* folderName = "p.sdk";
    static constexpr const char* fileName = "uploadingData";
    // The lock file of the records is the records file's path with this added.
    static constexpr const char* lockSuffix = ".lock";
    // An unreadable records file is kept beside it under its name with this and a time added.
    static constexpr const char* damagedSuffix = ".damaged-";

    // The storage of the application container: the file lies below the container's Library
    // folder as it stands at each call, so a host (or a test) that moves the home is followed.
    static PNUploadingPersistentStorage& shared();

    // A storage of the file at `path`, writing through a file manager with `options`.
    explicit PNUploadingPersistentStorage(std::string path,
                                          platform::FileManager::Options options = {});
    PNUploadingPersistentStorage(const PNUploadingPersistentStorage&) = delete;
    PNUploadingPersistentStorage& operator=(const PNUploadingPersistentStorage&) = delete;

    std::string uploadingsPath() const;

    // Every decodable record, in file order, with what a damaged file lacks of the records last
    // known laid back after them (see above); empty when there is no file, or none that reads
    // and nothing is known of it.
    std::vector<PNUploadingStatePtr> uploadings() const;
    // The first record whose videoID equals `videoID` exactly, or null.
    PNUploadingStatePtr uploading(const std::string& videoID) const;
    // uploading() without the copy: the stored record itself.
    PNStoredUploadingStatePtr storedUploading(const std::string& videoID) const;
    // Whether uploading(videoID) would find a record, without copying it.
    bool contains(const std::string& videoID) const;
    // Replaces the stored record of the same videoID in its place, else appends.
    void put(const PNUploadingStatePtr& record);
    // put() for a change of upload progress alone: readers of this storage see it at once, but
    // the file is rewritten at most once every progressWriteInterval (of the platform clock's
    // uptime) for such changes, so that a fast upload does not sync the disk twice a range. A
    // later change of any other kind, or one of these after the interval, writes what is
    // pending. A restart may so find an older byte count, which the upload corrects by asking
    // the storage service. What is pending outlives another writer's file as long as that file
    // keeps the record in the same session (same upload address, same resolutions sent).
    void putProgress(const PNUploadingStatePtr& record);
    static constexpr double progressWriteInterval = 5.0;
    // Drops the record of `videoID`; the file is rewritten even when there was none.
    void removeUploading(const std::string& videoID);
    // Writes exactly `records`, creating the folder when missing. Nothing is written when the
    // list cannot be serialised.
    void store(const std::vector<PNUploadingStatePtr>& records);
    // Deletes the file.
    void flushUploadingInfo();

    // Why the stored records cannot be trusted to be all there are: the file cannot be read
    // now, is damaged, or a damaged one was set aside (its copy still lies beside the file).
    // Nothing when the file reads (or there is none) and no damaged copy is kept.
    std::optional<platform::Error> recordsError() const;
    // Renames an unreadable records file aside (see damagedSuffix) under the lock file and
    // logs it; the copy's path, or nothing when the file reads, is missing or cannot be read
    // now, or when it could not be moved.
    std::optional<std::string> setAsideDamaged();
    // Why the last change of the file failed (a full or read-only home, or the file could not
    // be read for it); nothing once one has succeeded since, or before any.
    std::optional<platform::Error> lastWriteError() const;
    // The paths of the damaged records files kept aside, oldest first.
    std::vector<std::string> damagedCopies() const;

  private:
    struct FollowContainer {};
    explicit PNUploadingPersistentStorage(FollowContainer);

    // What tells one file from another: its path and version (nothing when there is no file).
    struct FileStamp {
        std::string path;
        std::optional<platform::FileVersion> version;
        bool operator==(const FileStamp&) const = default;
    };
    FileStamp stampOf(const std::string& path) const;
    // Calls `use` with the records of the file as it stands (the remembered ones while it is
    // unchanged) and returns what it returns. `use` runs under cacheMutex_: it must not call
    // the storage.
    template <class Use>
    decltype(auto) withRecords(Use&& use) const;
    // What is wrong with a file: it is there but cannot be read, or some of its records cannot.
    struct Damage {
        bool unreadable = false;
        std::size_t undecodable = 0;
        bool any() const { return unreadable || undecodable > 0; }
    };
    // What the file holds as it stands: the records that read, and its damage; or why it could
    // not be read at all this time (then the records are those last known, and no damage).
    struct Reading {
        std::vector<PNUploadingStatePtr> records;
        Damage damage;
        std::optional<platform::Error> failure;
    };
    Reading read(const std::string& path) const;
    // The file as it stands: the remembered reading while it is unchanged, else a fresh one.
    Reading current() const;
    // Takes a fresh reading of the file of `stamp` (whose records are those of the file)
    // into use: lays back what it lacks of the records last known and the progress held back,
    // and remembers it. REQUIRES: cacheMutex_ held.
    void settle(Reading& reading, const FileStamp& stamp) const;
    // The names of the damaged copies beside the records file of `path`; nothing when the
    // folder cannot be listed (but is there).
    std::optional<std::set<std::string>> damagedCopyNames(const std::string& path) const;
    // setAsideDamaged() for a caller holding changeMutex_ and the lock file: false when the file
    // is damaged and could not be kept aside, so it must not be written over.
    bool setAsideLocked(std::optional<std::string>* copy = nullptr);
    void put(const PNUploadingStatePtr& record, bool progressOnly);
    // The records a change starts from, read under changeMutex_ and the lock file, a damaged
    // file set aside first; nothing when the change must not go on (the file could not be read,
    // or is damaged and could not be kept aside), which is logged.
    std::optional<std::vector<PNUploadingStatePtr>> recordsToChange(const char* change);
    // Keeps a progress-only change in memory when the file was written less than
    // progressWriteInterval ago; false when it is to be written now.
    bool holdBack(const PNUploadingStatePtr& record);
    // The lock file of the records, held for one change (its folder made first when
    // `makeFolder`); null when it cannot be taken.
    std::unique_ptr<platform::FileLock> lockRecords(bool makeFolder = true) const;
    // Lays the progress held back over freshly read `records`, and forgets what no longer
    // applies. REQUIRES: cacheMutex_ held.
    void overlayUnwritten(std::vector<PNUploadingStatePtr>& records) const;
    // Writes `records` and remembers them with the file's new stamp; false when not written.
    bool write(std::vector<PNUploadingStatePtr> records);

    const std::optional<std::string> path_;  // nothing: below the container's Library
    const platform::FileManager files_;

    std::mutex changeMutex_;  // serialises the changes of this process; taken before the lock file

    mutable std::mutex cacheMutex_;
    // The records as last read or written, for the file of stamp_. Never changed in place
    // (a change puts a new record in the list) and handed out only as copies, so a list of
    // them may share records with the next one.
    mutable std::optional<std::vector<PNUploadingStatePtr>> cached_;  // guarded by cacheMutex_
    mutable FileStamp stamp_;                                         // guarded by cacheMutex_
    mutable Damage cachedDamage_;                                     // guarded by cacheMutex_
    // Progress kept back by putProgress() and not in the file yet, by video (cached_ holds it
    // too); when the file was last written.
    mutable std::map<std::string, PNUploadingStatePtr> unwritten_;  // guarded by cacheMutex_
    // The records last read whole from the file of knownPath_ (or written to it), with the
    // names of the damaged copies beside it by then (nothing while they could not be listed); what
    // a damaged file lacks of them, to be laid back over the file until the next write.
    mutable std::optional<std::vector<PNUploadingStatePtr>> known_;  // guarded by cacheMutex_
    mutable std::string knownPath_;                                  // guarded by cacheMutex_
    mutable std::optional<std::set<std::string>> copiesSeen_;        // guarded by cacheMutex_
    mutable std::vector<PNUploadingStatePtr> restored_;              // guarded by cacheMutex_
    std::optional<platform::Clock::Duration> lastWrite_;             // guarded by cacheMutex_
    std::optional<platform::Error> lastWriteError_;                  // guarded by cacheMutex_
};

}  // namespace pindle
