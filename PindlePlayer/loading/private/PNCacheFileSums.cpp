#include "PindlePlayer/loading/private/PNCacheFileSums.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pindle {

namespace {

constexpr std::uint64_t emptyHash = 14695981039346656037ULL;
constexpr std::uint64_t hashPrime = 1099511628211ULL;

struct Entry {
    std::uint64_t hash = emptyHash;
    std::uint64_t covered = 0;
};
static_assert(sizeof(Entry) == PNCacheFileSums::entrySize);

std::uint64_t hashOn(std::uint64_t hash, const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= hashPrime;
    }
    return hash;
}

// The entries of the blocks `bytes` touches, `bytes` lying at `offset`; the first continues
// `first` when `offset` is inside its block.
std::vector<Entry> entriesOf(Entry first, std::int64_t offset, const platform::Data& bytes) {
    std::vector<Entry> entries;
    std::size_t at = 0;
    Entry entry = first;
    while (at < bytes.size()) {
        const std::int64_t inBlock =
            (offset + static_cast<std::int64_t>(at)) % PNCacheFileSums::blockSize;
        const auto count = std::min<std::size_t>(
            bytes.size() - at, static_cast<std::size_t>(PNCacheFileSums::blockSize - inBlock));
        entry.hash = hashOn(entry.hash, bytes.data() + at, count);
        entry.covered += count;
        entries.push_back(entry);
        entry = Entry{};
        at += count;
    }
    return entries;
}

platform::Data dataOf(const std::vector<Entry>& entries) {
    platform::Data data(entries.size() * sizeof(Entry));
    if (!entries.empty())
        std::memcpy(data.data(), entries.data(), data.size());
    return data;
}

}  // namespace

std::int64_t PNCacheFileSums::sizeFor(std::int64_t fileSize) {
    return fileSize <= 0 ? 0 : (fileSize + blockSize - 1) / blockSize * entrySize;
}

std::int64_t PNCacheFileSums::largestFileWithin(std::int64_t budget) {
    if (budget <= 0)
        return budget;
    // Close below the answer, then up to it.
    std::int64_t size = budget - sizeFor(budget);
    while (size + 1 + sizeFor(size + 1) <= budget) ++size;
    return size;
}

std::string PNCacheFileSums::pathFor(const std::string& filePath) {
    const std::size_t slash = filePath.rfind('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    return filePath.substr(0, name) + "." + filePath.substr(name) + ".sums";
}

platform::Data PNCacheFileSums::sumsOf(const platform::Data& bytes) {
    return dataOf(entriesOf(Entry{}, 0, bytes));
}

platform::Status PNCacheFileSums::recordAppend(platform::FileHandle& sums, std::int64_t offset,
                                               const platform::Data& bytes) {
    if (bytes.empty())
        return std::nullopt;
    std::int64_t block = offset / blockSize;
    const std::int64_t before = offset % blockSize;
    Entry first;
    bool continued = before == 0;
    if (!continued) {
        const auto stored = sums.read(static_cast<std::uint64_t>(block * entrySize),
                                      static_cast<std::size_t>(entrySize));
        if (stored && stored->size() == sizeof(Entry)) {
            std::memcpy(&first, stored->data(), sizeof(Entry));
            continued = first.covered == static_cast<std::uint64_t>(before);
        }
    }
    auto entries = entriesOf(first, offset, bytes);
    if (!continued) {
        // Its earlier bytes have no sum: the block stays unchecked.
        entries.erase(entries.begin());
        ++block;
    }
    if (entries.empty())
        return std::nullopt;
    if (platform::Status moved = sums.seek(static_cast<std::uint64_t>(block * entrySize));
        !moved.ok())
        return moved;
    return sums.write(dataOf(entries));
}

std::optional<std::int64_t> PNCacheFileSums::firstDamaged(const platform::Data& sums,
                                                          std::int64_t offset,
                                                          const platform::Data& bytes) {
    const std::size_t blocks = sums.size() / sizeof(Entry);
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::size_t start = i * static_cast<std::size_t>(blockSize);
        if (start >= bytes.size())
            break;
        Entry entry;
        std::memcpy(&entry, sums.data() + i * sizeof(Entry), sizeof(Entry));
        const std::size_t held =
            std::min(bytes.size() - start, static_cast<std::size_t>(blockSize));
        if (entry.covered == 0 || entry.covered > held)
            continue;
        if (hashOn(emptyHash, bytes.data() + start, entry.covered) != entry.hash)
            return offset + static_cast<std::int64_t>(start);
    }
    return std::nullopt;
}

}  // namespace pindle
