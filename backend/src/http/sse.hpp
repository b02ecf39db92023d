// sse.hpp — server-sent events: the framing of one event, frames made once and shared by every stream
// that sends them, and the bounded queue of frames that waits for one stream.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace nembrel::http::sse {

// "event: NAME\ndata: DATA\n\n". `data` must hold no line break: one event travels on one data line.
std::string frame_text(std::string_view event, std::string_view data);

// One framed event. It is never changed once made, so every stream sends the same bytes.
struct Frame {
    std::string text;
    bool last = false;  // the stream ends after sending it
};
using SharedFrame = std::shared_ptr<const Frame>;

// The text of `frame`, sharing its ownership: handing it on copies no bytes.
inline std::shared_ptr<const std::string> shared_text(const SharedFrame& frame) {
    return {frame, &frame->text};
}

// The frames waiting for one stream. For coroutines of one event loop; not thread-safe.
class FrameQueue {
  public:
    explicit FrameQueue(std::size_t limit) : limit_(limit) {}
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;

    // False when `limit` frames already wait; the frame is not taken then.
    bool try_push(SharedFrame frame);
    // The oldest frame, waiting as long as it takes. A cancelled wait throws boost::system::system_error
    // (operation_aborted).
    boost::asio::awaitable<SharedFrame> pop();

  private:
    std::size_t limit_;
    std::deque<SharedFrame> pending_;
    boost::asio::steady_timer* waiter_ = nullptr;
};

}  // namespace nembrel::http::sse
