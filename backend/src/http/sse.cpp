/*
 * Builds the text of server-sent events and passes frames to one stream through a bounded queue. A
 * producer calls try_push, which never suspends; the stream's coroutine awaits pop, which sleeps
 * on a timer with the farthest possible expiry until a push cancels it. The two meet in waiter_,
 * which is non-null only while a pop waits.
 */
#include "http/sse.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace nembrel::http::sse {

std::string frame_text(std::string_view event, std::string_view data) {
    std::string frame;
    frame.reserve(event.size() + data.size() + 16);
    frame.append("event: ").append(event).append("\ndata: ").append(data).append("\n\n");
    return frame;
}

bool FrameQueue::try_push(SharedFrame frame) {
    if (pending_.size() >= limit_) return false;
    pending_.push_back(std::move(frame));
    if (waiter_) waiter_->cancel();
    return true;
}

boost::asio::awaitable<SharedFrame> FrameQueue::pop() {
    while (pending_.empty()) {
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor,
                                        boost::asio::steady_timer::time_point::max());
        // try_push wakes the reader through `waiter_`; it must never see a timer that is gone.
        struct Forget {
            FrameQueue& queue;
            ~Forget() { queue.waiter_ = nullptr; }
        } forget{*this};
        waiter_ = &timer;
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        // A push and an outside cancellation both end the wait by aborting it, so the cancellation
        // state and the queue tell them apart. A frame that is already queued stays there when
        // this throws.
        const auto state = co_await boost::asio::this_coro::cancellation_state;
        if (state.cancelled() != boost::asio::cancellation_type::none || pending_.empty()) {
            throw boost::system::system_error(boost::asio::error::operation_aborted);
        }
    }
    auto frame = std::move(pending_.front());
    pending_.pop_front();
    co_return frame;
}

}  // namespace nembrel::http::sse
