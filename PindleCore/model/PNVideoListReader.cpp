#include "PindleCore/model/PNVideoListReader.hpp"

#include <string>

#include "PindleCore/model/PNJSONParser.hpp"

namespace pindle {

namespace {

// What a record holds besides the bytes of its text: the record itself and the list's pointer
// to it. An estimate; the bytes of its strings are counted by the text they came from.
constexpr std::size_t recordFixedBytes = sizeof(PNVideo) + sizeof(std::shared_ptr<PNVideo>);

}  // namespace

PNVideoListReader::PNVideoListReader(const PNJSONParser&, const platform::Dictionary* headers,
                                     Bounds bounds)
    : headerTotal_(PNJSONParser::listTotal(headers)),
      bounds_(bounds),
      mapper_(videos_),
      json_(mapper_) {
    json_.setMaximumElementLength(bounds.recordBytes);
}

bool PNVideoListReader::append(const platform::Data& piece) {
    return append(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
}

bool PNVideoListReader::append(std::string_view piece) {
    if (boundError_)
        return false;
    const bool read = json_.append(piece);
    if (json_.elementTooLong()) {
        return failPastBound("A record of the list reply is longer than the " +
                             std::to_string(bounds_.recordBytes) + " bytes one may take.");
    }
    bytesRead_ += piece.size();
    if (bounds_.pageBytes > 0 &&
        bytesRead_ + videos_.size() * recordFixedBytes > bounds_.pageBytes) {
        return failPastBound("The list reply holds more than the " +
                             std::to_string(bounds_.pageBytes) + " bytes a page may take.");
    }
    return read;
}

bool PNVideoListReader::failPastBound(std::string description) {
    videos_ = {};
    boundError_ = platform::makeURLError(platform::URLError::dataLengthExceedsMaximum,
                                         std::move(description));
    return false;
}

std::optional<std::shared_ptr<PNVideosResponse>> PNVideoListReader::finish() {
    const std::optional<platform::Value> json = json_.finish();
    if (!json || boundError_) {
        videos_ = {};
        return std::nullopt;
    }
    if (!json->isArray()) {
        videos_ = {};
        return nullptr;
    }
    std::vector<std::shared_ptr<PNVideo>> videos = std::move(videos_);
    videos.shrink_to_fit();
    const std::int64_t total = headerTotal_.value_or(static_cast<std::int64_t>(videos.size()));
    return std::make_shared<PNVideosResponse>(std::move(videos), total);
}

}  // namespace pindle
