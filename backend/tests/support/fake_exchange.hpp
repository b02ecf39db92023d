// fake_exchange.hpp — one HTTP exchange held in memory, for driving route handlers without a socket.
#pragma once

#include "http/exchange.hpp"
#include "http/router.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nembrel::testing {

// The body handed out in small blocks, counting what was taken.
class FakeBody : public http::BodyStream {
  public:
    // `block_size` must be above zero: with zero the offset would never advance and a reader would
    // loop without end.
    FakeBody(std::string data, std::size_t block_size) : data_(std::move(data)), block_size_(block_size) {}

    // With blocks of 3, "abcdefg" comes out as "abc", "def", "g" and then nothing. That last empty
    // call counts too, so calls() is 4 while bytes_taken() is 7.
    http::awaitable<std::optional<std::string_view>> next_block() override {
        ++calls_;
        if (offset_ >= data_.size()) co_return std::nullopt;
        const std::size_t length = std::min(block_size_, data_.size() - offset_);
        // The returned view points into this member, so a block is valid only until the next call;
        // a reader that needs it longer must copy it.
        current_ = data_.substr(offset_, length);
        offset_ += length;
        co_return std::string_view(current_);
    }

    std::size_t bytes_taken() const { return offset_; }
    int calls() const { return calls_; }

  private:
    std::string data_;
    std::size_t block_size_;
    std::size_t offset_ = 0;
    std::string current_;
    int calls_ = 0;
};

// Plays both sides of an exchange: the constructor sets up the request, and what the handler
// answers is kept in public members for the test to inspect.
class FakeExchange : public http::Exchange {
  public:
    FakeExchange(std::string method, std::string target, std::vector<http::Header> headers = {},
                 std::string body = {})
        : body_(std::move(body), 3) {
        head_.method = std::move(method);
        head_.target = std::move(target);
        // Splits at the first question mark: "/a?b=1" gives path "/a" and query "b=1". Without
        // one, substr up to npos takes the whole target as the path.
        const auto question = head_.target.find('?');
        head_.path = head_.target.substr(0, question);
        if (question != std::string::npos) head_.query = head_.target.substr(question + 1);
        head_.headers = std::move(headers);
    }

    const http::RequestHead& request() const override { return head_; }
    http::BodyStream& body() override { return body_; }

    http::awaitable<std::string> read_body(std::size_t limit) override {
        std::string whole;
        while (auto block = co_await body_.next_block()) {
            // Checked before appending, so a body of exactly `limit` bytes passes. With limit 5
            // and blocks of 3, the second block makes 6 and throws, with the rest of the body
            // still untaken.
            if (whole.size() + block->size() > limit)
                throw http::RequestError(413, "request body is too large");
            whole.append(*block);
        }
        co_return whole;
    }

    http::awaitable<void> respond(http::Response response) override {
        responses.push_back(std::move(response));
        co_return;
    }

    // Takes frames until the source ends or `frames_before_leaving` were taken, as a client that then
    // goes away.
    http::awaitable<void> stream(http::Response head, http::StreamSource next) override {
        stream_head = std::move(head);
        // The count is tested before a frame is asked for, so a limit of 0 never calls the source.
        // `stream_ended` becomes true only if the source itself finished, which tells the two
        // outcomes apart.
        while (frames.size() < frames_before_leaving) {
            auto frame = co_await next();
            if (!frame) {
                stream_ended = true;
                co_return;
            }
            frames.push_back(*frame);
        }
    }

    // The one answer, which must exist.
    const http::Response& response() const {
        // Throws for a second answer as well as for none, so a handler that responds twice does
        // not pass unnoticed.
        if (responses.size() != 1) throw std::logic_error("expected exactly one answer");
        return responses.front();
    }

    FakeBody body_;
    std::vector<http::Response> responses;
    std::optional<http::Response> stream_head;
    std::vector<std::string> frames;
    std::size_t frames_before_leaving = std::numeric_limits<std::size_t>::max();
    bool stream_ended = false;

  private:
    http::RequestHead head_;
};

// Finds the route as the server would and runs its handler.
inline http::awaitable<void> dispatch(const http::Router& router, FakeExchange& exchange) {
    // `match` lives in this coroutine's frame, which keeps the path parameters in place while the
    // handler is suspended.
    const auto match = router.match(exchange.request().method, exchange.request().path);
    if (!match.handler) throw std::logic_error("no route for " + exchange.request().target);
    co_await (*match.handler)(exchange, match.params);
}

}  // namespace nembrel::testing
