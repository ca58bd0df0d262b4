// SparseFile: an unlinked temporary file that keeps bytes at the offsets they were written
// to, with holes where nothing was. A byte store backed by one keeps a long download in the
// system's page cache instead of the process's memory; the file goes when it is closed, and a
// crash leaves nothing behind.
//
// Thread-safety: reads, writes and punches may run at the same time from any thread (each
// is one positioned system call); callers keep concurrent writes and punches apart from the
// bytes being read. No callbacks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pindle::platform {

class SparseFile {
  public:
    // A new empty file in `folder`; nullptr when none can be made there.
    static std::unique_ptr<SparseFile> create(const std::string& folder);

    ~SparseFile();
    SparseFile(const SparseFile&) = delete;
    SparseFile& operator=(const SparseFile&) = delete;

    // 0 when every byte was written; else the errno of the write that failed (a full disk, a
    // file-size limit). Bytes written before the failure may or may not be in the file.
    int write(std::int64_t offset, const std::uint8_t* bytes, std::size_t size);
    // The bytes at [offset, offset + size) that the file holds, up to its end; a hole reads
    // as zeros.
    std::size_t read(std::int64_t offset, std::uint8_t* buffer, std::size_t size) const;
    // Gives [start, end) back to the file system; it then reads as zeros.
    void punch(std::int64_t start, std::int64_t end);
    // Gives every byte back to the file system: the file is empty again.
    void clear();

    // The folder the file was made in.
    const std::string& folder() const { return folder_; }

  private:
    SparseFile(int fd, std::string folder) : fd_(fd), folder_(std::move(folder)) {}

    const int fd_;
    const std::string folder_;
};

}  // namespace pindle::platform
