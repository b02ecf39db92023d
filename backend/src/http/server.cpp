#include "http/server.hpp"

#include "util/logging.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <chrono>
#include <memory>

namespace nembrel::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using asio::ip::tcp;
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

const log::Logger kLog("nembrel.http");

constexpr auto kHeaderTimeout = 30s;     // idle keep-alive and slow headers alike
constexpr auto kBodyReadTimeout = 120s;  // between two blocks of a body
constexpr auto kWriteTimeout = 60s;      // a client that stops reading an answer
constexpr auto kLingerTimeout = 2s;      // reading what a client still sends after the answer
constexpr std::size_t kLingerLimit = 64 * 1024 * 1024;
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kBodyBlockSize = 256 * 1024;
constexpr std::size_t kReadBufferSize = 64 * 1024;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

class ServerExchange final : public Exchange, public BodyStream {
  public:
    ServerExchange(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                   bhttp::request_parser<bhttp::buffer_body>& parser, RequestHead head)
        : stream_(stream), buffer_(buffer), parser_(parser), head_(std::move(head)) {}

    const RequestHead& request() const override { return head_; }
    BodyStream& body() override { return *this; }

    awaitable<std::optional<std::string_view>> next_block() override {
        while (!parser_.is_done()) {
            co_await send_continue_once();
            if (!block_) {
                block_ = std::make_unique<std::array<char, kBodyBlockSize>>();
                // Beast reads no more than the buffer's free capacity at a time; a body read in 512-byte
                // pieces would cost a system call and a timer reset per piece. Idle connections keep
                // their small buffer.
                buffer_.reserve(kReadBufferSize);
            }
            auto& body = parser_.get().body();
            body.data = block_->data();
            body.size = block_->size();
            stream_.expires_after(kBodyReadTimeout);
            auto [ec, ignored] = co_await bhttp::async_read(stream_, buffer_, parser_, use_tuple);
            if (ec == bhttp::error::need_buffer) ec = {};
            if (ec) {
                broken_ = true;
                // A body that breaks the message framing (a bad chunk size, say) is the client's mistake
                // and gets a 400; one that merely stops has nobody left to answer.
                const bool client_left =
                    ec == bhttp::error::partial_message || ec == bhttp::error::end_of_stream;
                if (ec.category() == bhttp::make_error_code(bhttp::error::bad_chunk).category() &&
                    !client_left)
                    throw RequestError(400, "malformed request body: " + ec.message());
                throw boost::system::system_error(ec, "request body broke off");
            }
            const std::size_t received = block_->size() - body.size;
            if (received > 0) co_return std::string_view(block_->data(), received);
        }
        co_return std::nullopt;
    }

    awaitable<std::string> read_body(std::size_t limit) override {
        std::string whole;
        while (auto block = co_await next_block()) {
            if (whole.size() + block->size() > limit) throw RequestError(413, "request body is too large");
            whole.append(*block);
        }
        co_return whole;
    }

    awaitable<void> respond(Response response) override {
        bhttp::response<bhttp::string_body> message{static_cast<bhttp::status>(response.status), 11};
        message.set(bhttp::field::content_type, response.content_type);
        for (const auto& h : response.headers) message.insert(h.name, h.value);
        for (const auto& h : extra_headers_) message.insert(h.name, h.value);
        message.body() = std::move(response.body);
        message.keep_alive(keep_alive());
        message.prepare_payload();
        responded_ = true;
        status_ = response.status;
        stream_.expires_after(kWriteTimeout);
        auto [ec, ignored] = co_await bhttp::async_write(stream_, message, use_tuple);
        if (ec) write_failed_ = true;
    }

    awaitable<void> stream(Response head, StreamSource next) override {
        bhttp::response<bhttp::empty_body> message{static_cast<bhttp::status>(head.status), 11};
        message.set(bhttp::field::content_type, head.content_type);
        for (const auto& h : head.headers) message.insert(h.name, h.value);
        for (const auto& h : extra_headers_) message.insert(h.name, h.value);
        message.chunked(true);
        responded_ = true;
        streamed_ = true;
        status_ = head.status;
        bhttp::response_serializer<bhttp::empty_body> serializer{message};
        stream_.expires_after(kWriteTimeout);
        auto [ec, ignored] = co_await bhttp::async_write_header(stream_, serializer, use_tuple);
        if (ec) co_return;
        // One watch for the client's going serves the whole stream: whichever ends first cancels the other.
        co_await (send_frames(std::move(next)) || client_gone());
    }

    bool responded() const { return responded_; }
    bool body_broken() const { return broken_; }
    int status() const { return status_; }
    void add_headers(std::vector<Header> headers) { extra_headers_ = std::move(headers); }

    // The connection can carry another request only when this one was read to its end and answered whole.
    bool keep_alive() const {
        return parser_.get().keep_alive() && parser_.is_done() && !broken_ && !streamed_ && !write_failed_;
    }

  private:
    // Writes every text of `next` as one chunk, then the last chunk; ends early when a write fails.
    awaitable<void> send_frames(StreamSource next) {
        while (auto text = co_await next()) {
            stream_.expires_after(kWriteTimeout);
            auto [write_ec, written] =
                co_await asio::async_write(stream_, bhttp::make_chunk(asio::buffer(*text)), use_tuple);
            if (write_ec) co_return;
        }
        stream_.expires_after(kWriteTimeout);
        co_await asio::async_write(stream_, bhttp::make_chunk_last(), use_tuple);
    }

    // Clients that announced "Expect: 100-continue" wait for this before they send the body.
    awaitable<void> send_continue_once() {
        if (continue_sent_) co_return;
        continue_sent_ = true;
        const auto expect = head_.header("Expect");
        if (!expect || !beast::iequals(*expect, "100-continue")) co_return;
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        stream_.expires_after(kWriteTimeout);
        co_await asio::async_write(stream_, asio::buffer(kContinue), use_tuple);
    }

    // Completes when the peer has closed its side or the connection failed; bytes it sends meanwhile
    // (nothing is expected on an event stream) are read and dropped.
    awaitable<void> client_gone() {
        auto& socket = stream_.socket();
        std::array<char, 512> sink{};
        while (true) {
            auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, use_tuple);
            if (ec) co_return;
            const ssize_t got = ::recv(socket.native_handle(), sink.data(), sink.size(), MSG_DONTWAIT);
            if (got == 0) co_return;
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) co_return;
        }
    }

    beast::tcp_stream& stream_;
    beast::flat_buffer& buffer_;
    bhttp::request_parser<bhttp::buffer_body>& parser_;
    RequestHead head_;
    std::unique_ptr<std::array<char, kBodyBlockSize>> block_;
    std::vector<Header> extra_headers_;
    bool continue_sent_ = false;
    bool broken_ = false;
    bool responded_ = false;
    bool streamed_ = false;
    bool write_failed_ = false;
    int status_ = 0;
};

RequestHead head_of(const bhttp::request_parser<bhttp::buffer_body>& parser) {
    const auto& message = parser.get();
    RequestHead head;
    head.method = std::string(message.method_string());
    head.target = std::string(message.target());
    const auto question = head.target.find('?');
    head.path = head.target.substr(0, question);
    if (question != std::string::npos) head.query = head.target.substr(question + 1);
    for (const auto& field : message)
        head.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    return head;
}

int status_for_parse_error(const boost::system::error_code& ec) {
    if (ec == bhttp::error::header_limit) return 431;
    if (ec == bhttp::error::body_limit) return 413;
    return 400;
}

awaitable<void> write_error(beast::tcp_stream& stream, int status, std::string_view message) {
    const Response response = detail_response(status, message);
    bhttp::response<bhttp::string_body> reply{static_cast<bhttp::status>(status), 11};
    reply.set(bhttp::field::content_type, response.content_type);
    reply.body() = response.body;
    reply.keep_alive(false);
    reply.prepare_payload();
    stream.expires_after(kWriteTimeout);
    co_await bhttp::async_write(stream, reply, use_tuple);
}

// A handler failed in a way it does not answer itself (a full disk, say). The cause goes to the log and
// to the caller, who otherwise could not tell a full disk from a bug.
Response unexpected_failure(const RequestHead& head, const std::exception& failure) {
    kLog.error("Request failed: method={} path={} error={}", head.method, head.path, failure.what());
    return detail_response(500, fmt::format("Internal Server Error: {}", failure.what()));
}

awaitable<void> dispatch(const Application& app, ServerExchange& exchange) {
    const RequestHead& head = exchange.request();
    if (auto refusal = app.access.refusal(head)) co_return co_await exchange.respond(std::move(*refusal));
    if (auto preflight = app.access.preflight(head))
        co_return co_await exchange.respond(std::move(*preflight));
    exchange.add_headers(app.access.cors_headers(head));

    const auto match = app.router.match(head.method, head.path);
    if (!match.handler) {
        // Built before the co_await: g++ 12 destroys temporaries of a conditional inside co_await twice.
        Response missing =
            match.path_known ? detail_response(405, "Method Not Allowed") : detail_response(404, "Not Found");
        co_return co_await exchange.respond(std::move(missing));
    }
    std::optional<Response> failure;
    try {
        co_await (*match.handler)(exchange, match.params);
    } catch (const RequestError& e) {
        failure = detail_response(e.status(), e.what());
    } catch (const boost::system::system_error& e) {
        if (e.code() == asio::error::operation_aborted) throw;
        if (exchange.body_broken()) {
            // The client went away in the middle of its body: nobody is left to answer, and it is no fault.
            kLog.warning("Request body broke off: method={} path={} error={}", head.method, head.path,
                         e.what());
            co_return;
        }
        failure = unexpected_failure(head, e);
    } catch (const std::exception& e) {
        failure = unexpected_failure(head, e);
    }
    if (failure && !exchange.responded()) co_await exchange.respond(std::move(*failure));
}

// Closing a socket that still has unread request bytes makes the kernel reset the connection, and the
// client may then lose the answer it was sent (a refused upload's 400, say). So the sending side is shut
// first and what the client still sends is read and dropped for a short while.
awaitable<void> linger_close(beast::tcp_stream& stream) {
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    std::array<char, 4096> sink{};
    std::size_t dropped = 0;
    stream.expires_after(kLingerTimeout);
    while (dropped < kLingerLimit) {
        auto [ec, got] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
        if (ec) break;
        dropped += got;
    }
    stream.socket().close(ignored);
}

awaitable<void> run_session(tcp::socket socket, const Application& app) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    std::string peer;
    {
        boost::system::error_code ec;
        const auto endpoint = stream.socket().remote_endpoint(ec);
        if (!ec) peer = fmt::format("{}:{}", endpoint.address().to_string(), endpoint.port());
    }
    while (true) {
        bhttp::request_parser<bhttp::buffer_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(boost::none);
        stream.expires_after(kHeaderTimeout);
        auto [ec, ignored] = co_await bhttp::async_read_header(stream, buffer, parser, use_tuple);
        if (ec) {
            const bool silent = ec == bhttp::error::end_of_stream || ec == beast::error::timeout ||
                                ec == asio::error::connection_reset || ec == asio::error::eof ||
                                ec == asio::error::operation_aborted;
            if (!silent)
                co_await write_error(stream, status_for_parse_error(ec),
                                     "malformed request: " + ec.message());
            break;
        }
        ServerExchange exchange(stream, buffer, parser, head_of(parser));
        co_await dispatch(app, exchange);
        const auto& head = exchange.request();
        kLog.info("{} - \"{} {} HTTP/1.1\" {}", peer, head.method, head.path, exchange.status());
        if (!exchange.keep_alive()) break;
    }
    co_await linger_close(stream);
}

// The completion of a spawned coroutine: whatever escaped it is logged rather than lost, so a fault in a
// session shows up in the log instead of a silently closed connection.
auto log_escaped(std::string_view what) {
    return [what](const std::exception_ptr& failure) {
        if (!failure) return;
        try {
            std::rethrow_exception(failure);
        } catch (const boost::system::system_error& e) {
            if (e.code() != asio::error::operation_aborted)
                kLog.error("{} ended by an error: {}", what, e.what());
        } catch (const std::exception& e) {
            kLog.error("{} ended by an error: {}", what, e.what());
        } catch (...) {
            kLog.error("{} ended by an error of unknown type", what);
        }
    };
}

awaitable<void> accept_loop(tcp::acceptor acceptor, const Application& app) {
    auto executor = co_await asio::this_coro::executor;
    while (true) {
        auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
        if (ec == asio::error::operation_aborted) co_return;
        if (ec) {
            // Out of descriptors or a connection reset before it was taken: wait a moment and go on.
            kLog.warning("Accept failed: {}", ec.message());
            asio::steady_timer pause(executor, 100ms);
            co_await pause.async_wait(use_tuple);
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec);
        asio::co_spawn(executor, run_session(std::move(socket), app), log_escaped("session"));
    }
}

}  // namespace

unsigned short serve(asio::io_context& context, const Application& app, const Listener& where) {
    if (where.port < 0 || where.port > 65535) {
        throw std::runtime_error(fmt::format("cannot listen on port {}: not a TCP port", where.port));
    }
    boost::system::error_code ec;
    tcp::resolver resolver(context);
    const auto endpoints = resolver.resolve(where.host, std::to_string(where.port),
                                            tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || endpoints.empty()) {
        throw std::runtime_error(
            fmt::format("cannot resolve listen address {}: {}", where.host, ec.message()));
    }
    const tcp::endpoint endpoint = *endpoints.begin();
    tcp::acceptor acceptor(context);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        throw std::runtime_error(
            fmt::format("cannot listen on {}:{}: {}", where.host, where.port, ec.message()));
    }
    const unsigned short port = acceptor.local_endpoint().port();
    kLog.info("{} listening on http://{}:{}", app.title,
              endpoint.address().is_v6() ? "[" + endpoint.address().to_string() + "]"
                                         : endpoint.address().to_string(),
              port);
    asio::co_spawn(context, accept_loop(std::move(acceptor), app), log_escaped("accept loop"));
    return port;
}

}  // namespace nembrel::http
