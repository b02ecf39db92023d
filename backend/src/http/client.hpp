// client.hpp — one outgoing HTTP/1.1 request on a connection of its own, over TLS for https:// addresses.
#pragma once

#include "http/exchange.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nembrel::http {

// A request that failed in the client. The kind tells a caller whether another attempt can help; the text
// is the client's own and never repeats a header value.
class HttpClientError : public std::runtime_error {
  public:
    enum class Kind {
        timeout,          // connecting, one write or one wait for reply bytes took longer than allowed
        connect,          // name resolution, TCP connect or TLS handshake (certificate included) failed
        protocol,         // the peer broke HTTP: a malformed reply, or the connection ended before a full one
        io,               // any other failure of an established connection, or a reply above the size limit
        invalid_request,  // the request itself cannot be sent: bad address, a header that cannot be carried
    };

    HttpClientError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

  private:
    Kind kind_;
};

// A request body produced block by block while it is sent, so it never has to be in memory at once.
class BodySource {
  public:
    virtual ~BodySource() = default;
    // Exact number of bytes the blocks add up to; sent as Content-Length.
    virtual std::uint64_t size() const = 0;
    // The next block, valid until the next call; empty once the body has ended.
    virtual awaitable<std::string_view> next_block() = 0;
};

struct ClientRequest {
    std::string method = "GET";
    std::string url;              // http://host[:port]/path?query or https://...
    std::vector<Header> headers;  // sent as given; Host, Content-Length and User-Agent are the client's
    std::unique_ptr<BodySource> body;
};

struct ClientReply {
    int status = 0;
    std::string content_type;  // media type, lower-cased, without parameters; empty when not named
    std::string charset;       // the charset parameter, lower-cased; empty when not named
    std::string body;
};

struct ClientOptions {
    // Bounds connecting, each write and each wait for reply bytes separately, never the request as a whole.
    std::chrono::milliseconds timeout = std::chrono::seconds(120);
    std::size_t reply_body_limit = 64 * 1024 * 1024;
};

// Connects (TLS verified against the system trust store, which SSL_CERT_FILE and SSL_CERT_DIR replace),
// sends the request, reads the whole reply and closes the connection. Throws HttpClientError. Cancelling
// the awaiting coroutine abandons the request at its current wait and closes the connection; that ends in
// boost::system::system_error with boost::asio::error::operation_aborted, never in HttpClientError.
awaitable<ClientReply> send_request(ClientRequest request, ClientOptions options = {});

}  // namespace nembrel::http
