// PNCacheFileSums: the sums that let the player cache tell a cache file's bytes from bytes
// changed behind its back (a failing disk, another program writing into the file). Each block
// of `blockSize` bytes of a cache file has the sum of the bytes written to it so far, recorded
// as they are written, in a hidden file beside it ("." + the file's name + ".sums"): at the
// block's index, 16 bytes in the host's order, the FNV-1a hash of the block's first `covered`
// bytes and that count. A block without a sum (none covered: a file cached before sums were
// kept, or a block an append continued without a sum of the bytes before it) is not checked.
//
// A check looks only at the bytes a sum covers, and a sum that covers more bytes than the file
// holds (an append that has written its sum but not yet its bytes) is passed over, so a read
// racing an append never takes good bytes for damaged ones.
//
// Thread-safety: stateless; the player cache keeps a file's writers apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/files/FileHandle.hpp"
#include "platform/foundation/Data.hpp"
#include "platform/foundation/Status.hpp"

namespace pindle {

class PNCacheFileSums {
  public:
    static constexpr std::int64_t blockSize = 64 * 1024;
    static constexpr std::int64_t entrySize = 16;

    // The size of the sums of a file of `fileSize` bytes.
    static std::int64_t sizeFor(std::int64_t fileSize);
    // The largest file that fits `budget` bytes with its sums.
    static std::int64_t largestFileWithin(std::int64_t budget);
    // Where the sums of the cache file at `filePath` are kept.
    static std::string pathFor(const std::string& filePath);
    // The sums file of a file that holds `bytes` from its start.
    static platform::Data sumsOf(const platform::Data& bytes);
    // Records in `sums` (a sums file open for updating) the sums of `bytes` appended at
    // `offset`. The block the append continues keeps a sum only when its sum covered exactly
    // the bytes before `offset`.
    static platform::Status recordAppend(platform::FileHandle& sums, std::int64_t offset,
                                         const platform::Data& bytes);
    // The first block of `bytes` (the file's bytes from `offset`, a block's start, to the end
    // of a block or of the file) whose bytes disagree with its sum in `sums` (the sums file's
    // entries from that block on, fewer when it has fewer); nothing when every sum agrees.
    static std::optional<std::int64_t> firstDamaged(const platform::Data& sums, std::int64_t offset,
                                                    const platform::Data& bytes);
};

}  // namespace pindle
