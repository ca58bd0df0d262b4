// PNVideoChangesReader: reads the reply of the sync call while it arrives, keeping only the
// identifiers it reports, so that a long reply is never held whole, neither as text nor as a
// value.
//
// The reply is an object whose members "created", "updated" and "deleted" are lists of objects
// with an "id"; the identifiers kept are the "id" texts of those lists' elements, in order, as
// PNLegacyPlaylist::getIDs() takes them from the parsed reply (elements of another shape are
// passed over; of a member named twice, the last counts). Other members are read and dropped.
// A small scan of the object's own members finds each member's value; a list is read by a
// JsonStreamReader element by element, any other value whole by Json, so that the text is
// checked exactly as Json::parse() would check it.
//
// A reader given bounds holds no more than they allow: a value (an element of a list, or a
// member that is no list) past its bound, or a reply holding more than its bound (the bytes read
// so far plus each kept identifier's own fixed size), ends the reading at once with
// URLError::dataLengthExceedsMaximum naming the bound, and what was read is dropped.
//
// Thread-safety: none; one reader is fed by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PindleCore/model/PNVideoChanges.hpp"
#include "platform/foundation/Data.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/JsonStreamReader.hpp"

namespace pindle {

class PNVideoChangesReader {
  public:
    // What a reader may hold of one reply; 0 leaves a bound out.
    struct Bounds {
        std::size_t valueBytes;  // the text of one value: a list's element, another member
        std::size_t heldBytes;   // bytes read plus each kept identifier's fixed size
    };
    // The bounds of a reply read off the network. An element is an object with an "id", a record
    // at most: a megabyte is far past either. Some 44 bytes of text and a string's fixed size an
    // identifier: 64 MiB keep some 800,000 of them, changes enough for any playlist between two
    // syncs, at the cost of a long list page.
    static constexpr std::size_t maximumValueBytes = 1024 * 1024;
    static constexpr std::size_t maximumHeldBytes = 64 * 1024 * 1024;
    static constexpr Bounds replyBounds{maximumValueBytes, maximumHeldBytes};

    explicit PNVideoChangesReader(Bounds bounds = {});

    PNVideoChangesReader(const PNVideoChangesReader&) = delete;
    PNVideoChangesReader& operator=(const PNVideoChangesReader&) = delete;

    // Takes the next piece of the reply. False once it is known to be no object of JSON, or has
    // passed a bound.
    bool append(std::string_view piece);
    bool append(const platform::Data& piece);

    // The error of a reply past a bound, once it has passed one.
    const std::optional<platform::Error>& boundError() const { return boundError_; }

    // The changes, once the whole reply is in: nothing when it is not a JSON object holding the
    // three lists, or has passed a bound. REQUIRES: called once, after the last append().
    std::optional<std::shared_ptr<PNVideoChanges>> finish();

  private:
    enum class State {
        beforeObject,  // byte-order mark and blanks before the opening brace
        beforeName,    // after the brace or a comma
        inName,        // a member's name, kept until its closing quote
        afterName,     // blanks before the colon
        beforeValue,   // blanks after the colon
        inValue,       // a member's value, up to the comma or brace that ends it
        afterValue,    // blanks before a comma or the closing brace
        afterObject,   // blanks after the closing brace
        failed,
    };
    enum List { created, updated, deleted, other };

    // Ends the reading: the text is no object of JSON.
    bool fail();
    // Lets go of everything read.
    void drop();
    bool failPastBound(std::string description);
    bool failValuePastBound();
    // Starts the value whose first byte is `first`.
    void beginValue(char first);
    // Takes `bytes` of the value arriving; false when they end the reading.
    bool takeValueBytes(std::string_view bytes);
    // Ends the value arriving; false when it is no JSON value.
    bool endValue();
    std::size_t heldBytes() const;

    static constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

    const Bounds bounds_;
    State state_ = State::beforeObject;
    std::size_t bytesBefore_ = 0;    // bytes seen before the opening brace
    std::size_t markBytesSeen_ = 0;  // of them, bytes of the byte-order mark
    bool sawMember_ = false;
    std::string name_;  // the member's name as it stands in the text, quotes included
    List list_ = other;
    // The value arriving: a list is read element by element, anything else kept whole.
    std::unique_ptr<platform::JsonStreamReader> listReader_;
    std::vector<std::string> listIDs_;  // of the list arriving
    std::string value_;
    // Where the scan stands inside the value arriving.
    int depth_ = 0;
    bool inString_ = false;
    bool escaped_ = false;
    // The lists read so far; absent until a member gives one, as a list.
    std::optional<std::vector<std::string>> lists_[3];
    std::size_t idsHeld_ = 0;  // in lists_ and listIDs_
    std::size_t bytesRead_ = 0;
    std::optional<platform::Error> boundError_;
};

}  // namespace pindle
