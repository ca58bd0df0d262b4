// PNVideoListReader: maps the body of a list reply to video records while the body arrives, so
// that neither the body nor its JSON value is ever held whole: each video object is mapped from
// the JSON reader's events as soon as its last byte is in (PNVideoEventMapper), without being
// built as a value, and its bytes are dropped.
//
// The records, the total and the refusals are those of PNJSONParser::parseListBody() for the
// whole body, however the body is cut into pieces.
//
// A reader given bounds holds no more than they allow: a record whose text is past its bound, or
// a page holding more than its bound (the reply's bytes read so far, plus each record's own fixed
// size), ends the reading at once with URLError::dataLengthExceedsMaximum naming the bound, and
// what was read is dropped. A reply that never ends, or carries one endless value, so costs
// about the bound and no more.
//
// Thread-safety: none; one reader is fed by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "PindleCore/model/PNVideo.hpp"
#include "PindleCore/model/PNVideoEventMapper.hpp"
#include "PindleCore/model/PNVideosResponse.hpp"
#include "platform/foundation/Data.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/JsonStreamReader.hpp"
#include "platform/foundation/Value.hpp"

namespace pindle {

class PNJSONParser;

class PNVideoListReader {
  public:
    // What a reader may hold of one reply; 0 leaves a bound out.
    struct Bounds {
        std::size_t recordBytes;  // the text of one element of the list
        std::size_t pageBytes;    // the page: bytes read plus each record's fixed size
    };
    // The bounds of a reply read off the network. A record is some hundreds of bytes, a few KiB
    // with long metadata: a megabyte is hundreds of records' worth, and the reader holds an
    // element's text, its decoded strings and its record at once, so a few megabytes at most.
    static constexpr std::size_t maximumRecordBytes = 1024 * 1024;
    // Tens of thousands of ordinary records, far past any page the SDK or a host asks for, yet
    // small beside the memory a long list must not take.
    static constexpr std::size_t maximumPageBytes = 32 * 1024 * 1024;
    static constexpr Bounds replyBounds{maximumRecordBytes, maximumPageBytes};

    // The records are those PNJSONParser's own mapping gives a parsed list (a subclass's
    // parseVideo() is not consulted); the total is taken from `headers` (may be null) now.
    PNVideoListReader(const PNJSONParser& parser, const platform::Dictionary* headers,
                      Bounds bounds = {});

    PNVideoListReader(const PNVideoListReader&) = delete;
    PNVideoListReader& operator=(const PNVideoListReader&) = delete;

    // Takes the next piece of the body. False once the body is known not to be JSON, or has
    // passed a bound.
    bool append(std::string_view piece);
    bool append(const platform::Data& piece);

    // The error of a reply past a bound, once it has passed one.
    const std::optional<platform::Error>& boundError() const { return boundError_; }

    // The list, once the whole body is in: nullptr when the body is JSON but not an array,
    // nothing when it is not JSON or has passed a bound. REQUIRES: called once, after the last
    // append().
    std::optional<std::shared_ptr<PNVideosResponse>> finish();

  private:
    // Ends the reading with the error of a passed bound, dropping what was read.
    bool failPastBound(std::string description);

    const std::optional<std::int64_t> headerTotal_;
    const Bounds bounds_;
    std::size_t bytesRead_ = 0;
    std::optional<platform::Error> boundError_;
    std::vector<std::shared_ptr<PNVideo>> videos_;
    PNVideoEventMapper mapper_;        // fills videos_
    platform::JsonStreamReader json_;  // feeds mapper_
};

}  // namespace pindle
