// PixelBufferPool: buffers of one format and size for a stream of pictures, each reused once
// nothing but the pool holds it any more, so that a camera's thirty pictures a second do not
// each cost a new allocation, zeroed and faulted in page by page.
//
// A buffer, new or reused, holds whatever it last held (a new one is not zeroed): the caller
// writes every pixel it hands on. Buffers of another format or size are dropped when the stream
// changes size.
//
// Thread-safety: make() is called by one thread at a time (the stream's); the buffers it hands
// out may be held, read and released on any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/media/PixelBuffer.hpp"

namespace pindle::platform {

class PixelBufferPool {
  public:
    // The most buffers kept for reuse unless the pool is given its own bound: more pictures
    // than it keeps in flight at once get buffers of their own, made afresh each time.
    static constexpr std::size_t maximumBuffers = 6;

    // `capacity`: the most pictures its holders keep at once (a capture output's bound on
    // pictures in flight, and what else holds them), so that a stream whose consumer holds
    // that many still makes no new buffer.
    explicit PixelBufferPool(std::size_t capacity = maximumBuffers) : capacity_(capacity) {}
    PixelBufferPool(const PixelBufferPool&) = delete;
    PixelBufferPool& operator=(const PixelBufferPool&) = delete;

    // A buffer of `format` and size width x height: a free one of the pool's, else a new one,
    // whose contents are left as they come (the caller writes every pixel). Null when the
    // size cannot be made.
    PixelBufferPtr make(PixelBuffer::Format format, int width, int height);

    std::size_t capacity() const { return capacity_; }
    // Buffers made afresh since the pool was made (for tests and benchmarks).
    std::size_t buffersMade() const { return made_; }

  private:
    const std::size_t capacity_;
    std::size_t made_ = 0;
    std::vector<PixelBufferPtr> buffers_;
};

}  // namespace pindle::platform
