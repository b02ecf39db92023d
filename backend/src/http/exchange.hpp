// exchange.hpp — what a route handler sees of one HTTP request and how it answers, without Beast types.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace nembrel::http {

template <class T>
using awaitable = boost::asio::awaitable<T>;

struct Header {
    std::string name;
    std::string value;
};

struct RequestHead {
    std::string method;  // "GET", "POST", ...
    std::string target;  // as sent: path and query
    std::string path;    // the target before "?", still percent-encoded
    std::string query;   // the target after "?", without it
    std::vector<Header> headers;

    // Value of the first header of that name (letter case ignored), white space around it removed.
    std::optional<std::string> header(std::string_view name) const;
    // Value of the first query parameter of that name, percent-decoded ("+" read as a blank).
    std::optional<std::string> query_param(std::string_view name) const;
};

struct Response {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<Header> headers;
};

// {"detail": message} with the given status.
Response detail_response(int status, std::string_view message);
// A JSON text as the body.
Response json_response(int status, std::string json_text);

// A request the framework refuses before or instead of the handler (malformed input); answered with
// `status` and {"detail": message}.
class RequestError : public std::runtime_error {
  public:
    RequestError(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

// The request body as it arrives, block by block.
class BodyStream {
  public:
    virtual ~BodyStream() = default;
    // The next block (valid until the next call), or nothing once the body has ended. Throws
    // boost::system::system_error when the body breaks off before its declared end.
    virtual awaitable<std::optional<std::string_view>> next_block() = 0;
};

// Produces the texts of a stream one by one, each shared with whoever else sends it; a null text ends the
// stream.
using StreamSource = std::function<awaitable<std::shared_ptr<const std::string>>()>;

class Exchange {
  public:
    virtual ~Exchange() = default;

    virtual const RequestHead& request() const = 0;

    // The body block by block; the only way a streaming handler reads it.
    virtual BodyStream& body() = 0;
    // The whole body; a body above `limit` bytes is refused with 413.
    virtual awaitable<std::string> read_body(std::size_t limit) = 0;

    virtual awaitable<void> respond(Response response) = 0;

    // Sends `head` (status and headers; its body is ignored), then every text that `next` yields, each
    // written as soon as it is made, until `next` yields a null text or the client goes away; in that case
    // the pending call of `next` (or write) is cancelled.
    virtual awaitable<void> stream(Response head, StreamSource next) = 0;
};

}  // namespace nembrel::http
