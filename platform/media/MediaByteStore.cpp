#include "platform/media/MediaByteStore.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "platform/files/FileError.hpp"
#include "platform/media/private/SparseFile.hpp"

namespace pindle::platform {

std::int64_t MediaByteStore::endOf(const Blocks::value_type& block) {
    return block.first + block.second.size;
}

MediaByteStore::MediaByteStore(std::int64_t capacity, const std::string& spillFolder,
                               std::int64_t memoryCapacity)
    : capacity_(capacity),
      memoryCapacity_(std::min(capacity, memoryCapacity)),
      file_(spillFolder.empty() ? nullptr : SparseFile::create(spillFolder)) {
    spilling_ = file_ != nullptr;
}

MediaByteStore::~MediaByteStore() = default;

bool MediaByteStore::spills() const {
    std::lock_guard lock(mutex_);
    return spilling_;
}

std::optional<Error> MediaByteStore::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

MediaByteStore::Blocks::const_iterator MediaByteStore::blockContainingLocked(
    std::int64_t offset) const {
    auto it = blocks_.upper_bound(offset);
    if (it == blocks_.begin())
        return blocks_.end();
    --it;
    return offset < endOf(*it) ? it : blocks_.end();
}

std::int64_t MediaByteStore::runEndLocked(std::int64_t offset) const {
    auto it = runs_.upper_bound(offset);
    if (it == runs_.begin())
        return offset;
    --it;
    return offset < it->second ? it->second : offset;
}

void MediaByteStore::addRunLocked(std::int64_t start, std::int64_t end) {
    // [start, end) was missing: it may join the run ending at `start` and the one starting
    // at `end`.
    auto next = runs_.lower_bound(start);
    if (next != runs_.begin() && std::prev(next)->second == start) {
        --next;
        start = next->first;
        next = runs_.erase(next);
    }
    if (next != runs_.end() && next->first == end) {
        end = next->second;
        next = runs_.erase(next);
    }
    runs_.emplace_hint(next, start, end);
}

void MediaByteStore::removeRunLocked(std::int64_t start, std::int64_t end) {
    // [start, end) lies within one run: what is left of it on either side stays.
    auto it = std::prev(runs_.upper_bound(start));
    const auto [runStart, runEnd] = *it;
    it = runs_.erase(it);
    if (end < runEnd)
        it = runs_.emplace_hint(it, end, runEnd);
    if (runStart < start)
        runs_.emplace_hint(it, runStart, start);
}

MediaByteStore::Ranges MediaByteStore::gapsLocked(std::int64_t start, std::int64_t end) const {
    Ranges gaps;
    auto it = runs_.upper_bound(start);
    if (it != runs_.begin() && std::prev(it)->second > start)
        --it;
    std::int64_t at = start;
    for (; it != runs_.end() && it->first < end && at < end; ++it) {
        if (it->first > at)
            gaps.emplace_back(at, it->first);
        at = std::max(at, it->second);
    }
    if (at < end)
        gaps.emplace_back(at, end);
    return gaps;
}

void MediaByteStore::fillGapLocked(std::int64_t start, std::int64_t end,
                                   const std::uint8_t* bytes) {
    // The block ending at `start` may have room reserved for exactly these bytes. Nothing
    // lies in the gap, so whatever of that room the gap covers is free.
    auto next = blocks_.lower_bound(start);
    Block* previous = nullptr;
    if (next != blocks_.begin() && endOf(*std::prev(next)) == start)
        previous = &std::prev(next)->second;
    const std::int64_t room =
        previous ? std::min(end - start, previous->reserved - previous->size) : 0;
    const std::int64_t rest = start + room;
    // A block that continues another is the shape of a download arriving in order: give it
    // room for what will follow, short of the next block and of the resource's end.
    Block block;
    if (rest < end) {
        std::int64_t reserved = end - rest;
        // Reserved room counts against the capacity too, so that writes of a few bytes each
        // cannot make the store hold far more memory than bytes.
        if (previous && reserved < blockSize && allocated_ + blockSize <= limitLocked()) {
            reserved = blockSize;
            if (next != blocks_.end())
                reserved = std::min(reserved, next->first - rest);
            if (contentLength_ >= 0)
                reserved = std::min(reserved, contentLength_ - rest);
            reserved = std::max(reserved, end - rest);
        }
        // Allocated before anything changes: when memory runs out, the store stays as it was.
        block.bytes =
            std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(reserved));
        block.size = end - rest;
        block.reserved = reserved;
    }
    if (room > 0) {
        std::memcpy(previous->bytes.get() + previous->size, bytes, static_cast<std::size_t>(room));
        previous->size += room;
    }
    if (block.bytes) {
        allocated_ += block.reserved;
        std::memcpy(block.bytes.get(), bytes + room, static_cast<std::size_t>(block.size));
        blocks_.emplace_hint(next, rest, std::move(block));
    }
    addRunLocked(start, end);
}

std::int64_t MediaByteStore::limitLocked() const {
    return spilling_ ? capacity_ : memoryCapacity_;
}

std::int64_t MediaByteStore::heldLocked() const {
    return spilling_ ? stored_ : allocated_;
}

std::pair<std::int64_t, std::int64_t> MediaByteStore::droppableLocked(std::int64_t start,
                                                                      std::int64_t end) const {
    // Behind the reader and the write, and past both: never what lies between them.
    return {std::max(discardableBefore_, std::min(readingAt_, start)), std::max(readingAt_, end)};
}

void MediaByteStore::dropBlockLocked(Blocks::iterator block) {
    removeRunLocked(block->first, endOf(*block));
    stored_ -= block->second.size;
    allocated_ -= block->second.reserved;
    blocks_.erase(block);
}

std::int64_t MediaByteStore::droppableBytesLocked(std::int64_t start, std::int64_t end) const {
    const auto [behind, past] = droppableLocked(start, end);
    std::int64_t droppable = 0;
    for (const auto& block : blocks_)
        if (endOf(block) <= behind || block.first >= past)
            droppable += block.second.reserved;
    return droppable;
}

void MediaByteStore::makeRoomLocked(std::int64_t needed, std::int64_t start, std::int64_t end) {
    // Nothing goes for a write that would not fit anyway.
    if (allocated_ - droppableBytesLocked(start, end) + needed > memoryCapacity_)
        return;
    const auto over = [&] {
        return allocated_ + needed > memoryCapacity_;
    };
    const auto [behind, past] = droppableLocked(start, end);
    while (!blocks_.empty() && over() && endOf(*blocks_.begin()) <= behind)
        dropBlockLocked(blocks_.begin());
    while (!blocks_.empty() && over() && std::prev(blocks_.end())->first >= past)
        dropBlockLocked(std::prev(blocks_.end()));
}

std::int64_t MediaByteStore::sizeOf(const Ranges& ranges) {
    std::int64_t size = 0;
    for (auto [start, stop] : ranges) size += stop - start;
    return size;
}

std::optional<MediaByteStore::Plan> MediaByteStore::planLocked(std::int64_t offset,
                                                               std::size_t size) {
    auto length = static_cast<std::int64_t>(size);
    if (contentLength_ >= 0) {
        if (offset >= contentLength_)
            return std::nullopt;
        length = std::min(length, contentLength_ - offset);
    }
    const std::int64_t end = offset + length;
    Plan plan;
    plan.gaps = gapsLocked(offset, end);
    counters_.handed += length;
    counters_.repeated += length - sizeOf(plan.gaps);
    if (heldLocked() + sizeOf(plan.gaps) > limitLocked()) {
        if (spilling_)
            plan.dropped = dropFromFileLocked(sizeOf(plan.gaps));
        else
            makeRoomLocked(sizeOf(plan.gaps), offset, end);
        // Dropped bytes may have opened new gaps in the range.
        plan.gaps = gapsLocked(offset, end);
    }
    plan.fits = heldLocked() + sizeOf(plan.gaps) <= limitLocked();
    return plan;
}

bool MediaByteStore::write(std::int64_t offset, const std::uint8_t* bytes, std::size_t size) {
    if (offset < 0 || size == 0)
        return false;
    if (spills())
        return writeToFile(offset, bytes, size);
    return writeToMemory(offset, bytes, size);
}

bool MediaByteStore::writeToMemory(std::int64_t offset, const std::uint8_t* bytes,
                                   std::size_t size) {
    std::lock_guard lock(mutex_);
    const auto plan = planLocked(offset, size);
    if (!plan || !plan->fits)
        return false;
    for (auto [start, stop] : plan->gaps) fillGapLocked(start, stop, bytes + (start - offset));
    stored_ += sizeOf(plan->gaps);
    return true;
}

bool MediaByteStore::writeToFile(std::int64_t offset, const std::uint8_t* bytes, std::size_t size) {
    std::lock_guard writing(fileWriteMutex_);
    // Another write may have given the file up while this one waited.
    if (!spills())
        return writeToMemory(offset, bytes, size);
    std::optional<Plan> plan;
    {
        std::lock_guard lock(mutex_);
        plan = planLocked(offset, size);
    }
    if (!plan)
        return false;
    // Outside the lock: nothing reads a dropped range any more, and a gap is read only once
    // it is added below. Only this write adds or drops bytes meanwhile.
    for (auto [start, stop] : plan->dropped) file_->punch(start, stop);
    if (!plan->fits)
        return false;
    Ranges written, refused;
    int refusal = 0;
    for (auto [start, stop] : plan->gaps) {
        const int error =
            file_->write(start, bytes + (start - offset), static_cast<std::size_t>(stop - start));
        (error ? refused : written).emplace_back(start, stop);
        refusal = error ? error : refusal;
    }
    {
        std::lock_guard lock(mutex_);
        for (auto [start, stop] : written) addRunLocked(start, stop);
        stored_ += sizeOf(written);
    }
    return refused.empty() || moveToMemory(refused, offset, bytes, refusal);
}

bool MediaByteStore::moveToMemory(const Ranges& refused, std::int64_t offset,
                                  const std::uint8_t* bytes, int errnoValue) {
    // Only writes add or drop runs, and this one holds fileWriteMutex_: the runs stay as they
    // are while the file is read back.
    Ranges held;
    std::int64_t readingAt = 0;
    std::int64_t room = 0;
    {
        std::lock_guard lock(mutex_);
        held.assign(runs_.begin(), runs_.end());
        readingAt = readingAt_;
        room = std::max<std::int64_t>(0, memoryCapacity_ - sizeOf(refused));
    }
    Blocks moved;
    Ranges lost;
    bool allocated = true;
    for (auto [start, end] : held) {
        // What the reader needs next, in order, as far as memory is bounded; the rest is
        // missing again, and asked for again when it is needed.
        const std::int64_t keepFrom = std::clamp(readingAt, start, end);
        const std::int64_t keepTo = keepFrom + std::min(end - keepFrom, room);
        room -= keepTo - keepFrom;
        if (start < keepFrom)
            lost.emplace_back(start, keepFrom);
        // In blocks, so that room is later made a block at a time.
        for (std::int64_t at = keepFrom; at < keepTo; at += blockSize) {
            Block block;
            const auto size = static_cast<std::size_t>(std::min(blockSize, keepTo - at));
            try {
                block.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(size);
            } catch (const std::bad_alloc&) {
                allocated = false;
            }
            const std::size_t read = block.bytes ? file_->read(at, block.bytes.get(), size) : 0;
            // What the file cannot give back is missing again, and is fetched again.
            if (read < size) {
                lost.emplace_back(at + static_cast<std::int64_t>(read), keepTo);
                if (read > 0) {
                    block.size = block.reserved = static_cast<std::int64_t>(read);
                    moved.emplace_hint(moved.end(), at, std::move(block));
                }
                break;
            }
            block.size = block.reserved = static_cast<std::int64_t>(read);
            moved.emplace_hint(moved.end(), at, std::move(block));
        }
        if (keepTo < end)
            lost.emplace_back(keepTo, end);
    }
    bool kept = allocated;
    bool refusedForRoom = false;
    {
        std::lock_guard lock(mutex_);
        for (auto [start, end] : lost) {
            removeRunLocked(start, end);
            stored_ -= end - start;
        }
        blocks_ = std::move(moved);
        allocated_ = stored_;
        spilling_ = false;
        // A read that raced this one may have read from the file being emptied below.
        ++fileDrops_;
        try {
            for (auto [start, stop] : refused) {
                // Beyond the bound they are refused like any write that does not fit.
                if (allocated_ + (stop - start) > memoryCapacity_) {
                    refusedForRoom = true;
                    continue;
                }
                fillGapLocked(start, stop, bytes + (start - offset));
                stored_ += stop - start;
            }
        } catch (const std::bad_alloc&) {
            kept = false;
        }
        if (!kept)
            failure_ = makeFileError(errnoValue, file_->folder(), FileAccess::writing,
                                     "keep media bytes in");
    }
    file_->clear();
    return kept && !refusedForRoom;
}

MediaByteStore::Ranges MediaByteStore::dropFromFileLocked(std::int64_t needed) {
    Ranges dropped;
    while (!runs_.empty() && stored_ + needed > capacity_) {
        const auto [start, runEnd] = *runs_.begin();
        const std::int64_t end = std::min(runEnd, discardableBefore_);
        if (end <= start)
            break;
        removeRunLocked(start, end);
        stored_ -= end - start;
        dropped.emplace_back(start, end);
    }
    if (!dropped.empty())
        ++fileDrops_;
    return dropped;
}

std::size_t MediaByteStore::read(std::int64_t offset, std::uint8_t* buffer, std::size_t max) const {
    for (;;) {
        std::int64_t count = 0;
        std::uint64_t drops = 0;
        {
            std::lock_guard lock(mutex_);
            if (!spilling_)
                return readFromMemoryLocked(offset, buffer, max);
            count = std::min(static_cast<std::int64_t>(max), runEndLocked(offset) - offset);
            drops = fileDrops_;
        }
        if (count <= 0)
            return 0;
        const std::size_t read = file_->read(offset, buffer, static_cast<std::size_t>(count));
        std::lock_guard lock(mutex_);
        if (drops == fileDrops_)
            return read;
        // Bytes were dropped while this read ran, and their holes may have been read: what is
        // still present is read again.
    }
}

bool MediaByteStore::present(std::int64_t offset, std::int64_t size) const {
    if (size <= 0)
        return true;
    std::lock_guard lock(mutex_);
    return runEndLocked(offset) >= offset + size;
}

std::size_t MediaByteStore::readFromMemoryLocked(std::int64_t offset, std::uint8_t* buffer,
                                                 std::size_t max) const {
    auto it = blockContainingLocked(offset);
    std::size_t copied = 0;
    while (it != blocks_.end() && copied < max && it->first <= offset) {
        const auto count =
            std::min<std::int64_t>(static_cast<std::int64_t>(max - copied), endOf(*it) - offset);
        std::memcpy(buffer + copied, it->second.bytes.get() + (offset - it->first),
                    static_cast<std::size_t>(count));
        copied += static_cast<std::size_t>(count);
        offset += count;
        ++it;
    }
    return copied;
}

std::optional<std::int64_t> MediaByteStore::firstMissing(std::int64_t from) const {
    std::lock_guard lock(mutex_);
    const std::int64_t missing = runEndLocked(from);
    if (contentLength_ >= 0 && missing >= contentLength_)
        return std::nullopt;
    return missing;
}

void MediaByteStore::setContentLength(std::int64_t length) {
    std::lock_guard lock(mutex_);
    contentLength_ = length;
}

std::int64_t MediaByteStore::contentLength() const {
    std::lock_guard lock(mutex_);
    return contentLength_;
}

void MediaByteStore::setDiscardableBefore(std::int64_t offset) {
    std::lock_guard lock(mutex_);
    discardableBefore_ = offset;
}

void MediaByteStore::setReadingAt(std::int64_t offset) {
    std::lock_guard lock(mutex_);
    readingAt_ = offset;
}

void MediaByteStore::setMemoryCapacity(std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    memoryCapacity_ = std::min(capacity_, bytes);
}

bool MediaByteStore::hasRoomFor(std::int64_t offset) const {
    std::lock_guard lock(mutex_);
    std::int64_t wanted = limitLocked() / 4;
    if (contentLength_ >= 0)
        wanted = std::min(wanted, contentLength_ - offset);
    if (wanted <= 0)
        return true;
    std::int64_t droppable = 0;
    if (spilling_) {
        for (auto [start, end] : runs_) {
            if (start >= discardableBefore_)
                break;
            droppable += std::min(end, discardableBefore_) - start;
        }
    } else {
        droppable = droppableBytesLocked(offset, offset + wanted);
    }
    return heldLocked() - droppable + wanted <= limitLocked();
}

std::int64_t MediaByteStore::bytesStored() const {
    std::lock_guard lock(mutex_);
    return stored_;
}

MediaByteStore::Counters MediaByteStore::counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

std::vector<std::pair<std::int64_t, std::int64_t>> MediaByteStore::runs() const {
    std::lock_guard lock(mutex_);
    return {runs_.begin(), runs_.end()};
}

}  // namespace pindle::platform
