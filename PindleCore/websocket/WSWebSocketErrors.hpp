// WSWebSocketErrors: how the WebSocket client and its proxy connector say what failed. Every
// error they report that is not the platform's own (a stream's, a time-out, an untrusted
// certificate) is of the domain WSWebSocketErrorDomain, with one of the codes below and its
// text under the localized-description key. A handshake or a proxy CONNECT that the server
// refused also carries the HTTP status under WSHTTPResponseErrorKey (a whole number).
//
// Thread-safety: constants only.
#pragma once

#include <cstdint>

namespace pindle {

inline constexpr const char* WSWebSocketErrorDomain = "WSWebSocketErrorDomain";
// The user-info key of the HTTP status of a refused handshake or proxy CONNECT.
inline constexpr const char* WSHTTPResponseErrorKey = "HTTPResponseStatusCode";

namespace WSErrorCode {
// The server or the proxy answered with a status of 400 or above (or a SOCKS refusal).
inline constexpr std::int64_t badResponseCode = 2132;
// The handshake's accept value is missing or wrong, or names a protocol that was not asked for.
inline constexpr std::int64_t invalidHandshake = 2133;
// A send while the connection is not open.
inline constexpr std::int64_t notOpen = 2134;
// A call that would put an invalid frame on the wire (a ping over 125 bytes, a close code
// an endpoint may not send).
inline constexpr std::int64_t invalidFrame = 2135;
// The secure random source gave nothing for the handshake key or a masking key.
inline constexpr std::int64_t randomSourceFailed = 2136;
// Writing to the output stream failed (the stream's error is the underlying error).
inline constexpr std::int64_t writeFailed = 2145;
// No memory for the read buffer.
inline constexpr std::int64_t readBufferUnavailable = 1009;
}  // namespace WSErrorCode

}  // namespace pindle
