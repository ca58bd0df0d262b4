#include "PindleCore/model/PNVideoChangesReader.hpp"

#include <utility>

#include "platform/foundation/Json.hpp"
#include "platform/foundation/Value.hpp"

namespace pindle {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

}  // namespace

PNVideoChangesReader::PNVideoChangesReader(Bounds bounds) : bounds_(bounds) {}

bool PNVideoChangesReader::append(const platform::Data& piece) {
    return append(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
}

bool PNVideoChangesReader::fail() {
    state_ = State::failed;
    drop();
    return false;
}

void PNVideoChangesReader::drop() {
    name_ = std::string();
    listReader_.reset();
    listIDs_ = {};
    value_ = std::string();
    for (auto& list : lists_) list.reset();
    idsHeld_ = 0;
}

bool PNVideoChangesReader::failPastBound(std::string description) {
    fail();
    boundError_ = platform::makeURLError(platform::URLError::dataLengthExceedsMaximum,
                                         std::move(description));
    return false;
}

bool PNVideoChangesReader::failValuePastBound() {
    return failPastBound("A value of the sync reply is longer than the " +
                         std::to_string(bounds_.valueBytes) + " bytes one may take.");
}

std::size_t PNVideoChangesReader::heldBytes() const {
    return bytesRead_ + idsHeld_ * sizeof(std::string);
}

void PNVideoChangesReader::beginValue(char first) {
    depth_ = 0;
    inString_ = false;
    escaped_ = false;
    value_.clear();
    listIDs_.clear();
    listReader_.reset();
    if (first != '[')
        return;
    listReader_ = std::make_unique<platform::JsonStreamReader>([this](platform::Value&& element) {
        if (list_ == other)
            return;
        const platform::Value* id = element.find("id");
        if (element.isDictionary() && id && id->isString()) {
            listIDs_.push_back(*id->asString());
            ++idsHeld_;
        }
    });
    listReader_->setMaximumElementLength(bounds_.valueBytes);
}

bool PNVideoChangesReader::takeValueBytes(std::string_view bytes) {
    if (listReader_) {
        if (listReader_->append(bytes))
            return true;
        return listReader_->elementTooLong() ? failValuePastBound() : fail();
    }
    if (bounds_.valueBytes > 0 && value_.size() + bytes.size() > bounds_.valueBytes)
        return failValuePastBound();
    value_.append(bytes);
    return true;
}

bool PNVideoChangesReader::endValue() {
    std::optional<std::vector<std::string>> list;
    if (listReader_) {
        const std::optional<platform::Value> read = listReader_->finish();
        listReader_.reset();
        if (!read)
            return fail();
        list = std::move(listIDs_);
        listIDs_ = {};
    } else {
        // Read as the element of an array, which is what Json checks a lone value as; a value
        // of blanks only is none.
        const bool blank = value_.find_first_not_of(" \n\r\t") == std::string::npos;
        const bool read = !blank && platform::Json::parse("[" + value_ + "]").has_value();
        value_ = std::string();
        if (!read)
            return fail();
    }
    if (list_ != other) {
        if (lists_[list_])
            idsHeld_ -= lists_[list_]->size();
        // A member that is no list leaves none; the last of a name counts.
        lists_[list_] = std::move(list);
    }
    return true;
}

bool PNVideoChangesReader::append(std::string_view piece) {
    if (state_ == State::failed)
        return false;
    bytesRead_ += piece.size();
    const char* next = piece.data();
    const char* const end = next + piece.size();
    while (next != end) {
        switch (state_) {
            case State::beforeObject: {
                const char c = *next++;
                // The mark counts only as the very first bytes of the text.
                if (markBytesSeen_ == bytesBefore_ && markBytesSeen_ < byteOrderMark.size()) {
                    if (c == byteOrderMark[markBytesSeen_]) {
                        ++markBytesSeen_;
                        ++bytesBefore_;
                        continue;
                    }
                    if (markBytesSeen_ > 0)
                        return fail();
                }
                ++bytesBefore_;
                if (isBlank(c))
                    continue;
                if (c != '{')
                    return fail();
                state_ = State::beforeName;
                break;
            }
            case State::beforeName: {
                const char c = *next++;
                if (isBlank(c))
                    continue;
                if (c == '}' && !sawMember_) {
                    state_ = State::afterObject;
                } else if (c == '"') {
                    name_ = "\"";
                    escaped_ = false;
                    state_ = State::inName;
                } else {
                    return fail();
                }
                break;
            }
            case State::inName: {
                const char* const from = next;
                bool closed = false;
                while (next != end && !closed) {
                    const char c = *next++;
                    if (escaped_)
                        escaped_ = false;
                    else if (c == '\\')
                        escaped_ = true;
                    else if (c == '"')
                        closed = true;
                }
                if (bounds_.valueBytes > 0 &&
                    name_.size() + static_cast<std::size_t>(next - from) > bounds_.valueBytes)
                    return failValuePastBound();
                name_.append(from, next);
                if (!closed)
                    break;
                const std::optional<platform::Value> read =
                    platform::Json::parse("[" + name_ + "]");
                name_ = std::string();
                const platform::Array* array = read ? read->asArray() : nullptr;
                const std::string* name =
                    array && array->size() == 1 ? array->front().asString() : nullptr;
                if (!name)
                    return fail();
                list_ = *name == "created"   ? created
                        : *name == "updated" ? updated
                        : *name == "deleted" ? deleted
                                             : other;
                state_ = State::afterName;
                break;
            }
            case State::afterName: {
                const char c = *next++;
                if (isBlank(c))
                    continue;
                if (c != ':')
                    return fail();
                state_ = State::beforeValue;
                break;
            }
            case State::beforeValue:
                if (isBlank(*next)) {
                    ++next;
                    continue;
                }
                beginValue(*next);
                state_ = State::inValue;
                break;
            case State::inValue: {
                // The value ends at the comma or brace of the object around it, outside strings
                // and nested containers; the value's own readers check the rest.
                const char* const from = next;
                bool ended = false;
                while (next != end && !ended) {
                    const char c = *next;
                    if (inString_) {
                        if (escaped_)
                            escaped_ = false;
                        else if (c == '\\')
                            escaped_ = true;
                        else if (c == '"')
                            inString_ = false;
                    } else if (c == '"') {
                        inString_ = true;
                    } else if (c == '[' || c == '{') {
                        ++depth_;
                    } else if (c == ']' || c == '}') {
                        if (depth_ > 0)
                            --depth_;
                        else if (c == '}')
                            ended = true;
                    } else if (c == ',' && depth_ == 0) {
                        ended = true;
                    }
                    if (!ended)
                        ++next;
                }
                if (!takeValueBytes(std::string_view(from, static_cast<std::size_t>(next - from))))
                    return false;
                if (ended) {
                    if (!endValue())
                        return false;
                    state_ = State::afterValue;
                }
                break;
            }
            case State::afterValue: {
                const char c = *next++;
                if (isBlank(c))
                    continue;
                if (c == ',') {
                    sawMember_ = true;
                    state_ = State::beforeName;
                } else if (c == '}') {
                    state_ = State::afterObject;
                } else {
                    return fail();
                }
                break;
            }
            case State::afterObject:
                if (!isBlank(*next++))
                    return fail();
                break;
            case State::failed:
                return false;
        }
    }
    if (bounds_.heldBytes > 0 && heldBytes() > bounds_.heldBytes) {
        return failPastBound("The sync reply holds more than the " +
                             std::to_string(bounds_.heldBytes) + " bytes it may take.");
    }
    return true;
}

std::optional<std::shared_ptr<PNVideoChanges>> PNVideoChangesReader::finish() {
    if (state_ != State::afterObject || !lists_[created] || !lists_[updated] || !lists_[deleted]) {
        fail();
        return std::nullopt;
    }
    auto changes = std::make_shared<PNVideoChanges>(
        std::move(*lists_[created]), std::move(*lists_[updated]), std::move(*lists_[deleted]));
    drop();
    return changes;
}

}  // namespace pindle
