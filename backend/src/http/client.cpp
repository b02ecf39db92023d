/*
 * Sends one HTTP or HTTPS request over a connection of its own and returns the whole reply. The
 * URL is parsed and the head built before a socket is opened, so a bad request fails without
 * network traffic. Then come resolving, connecting, for https the handshake, writing the head and
 * body blocks, and reading until the parser is done. Plain and TLS connections share the templates
 * for writing and reading; the TCP layer is passed along beside the stream because it holds the
 * timer. Failures surface as HttpClientError with a kind, cancellation as a system_error.
 */
#include "http/client.hpp"

#include "util/text.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <charconv>

namespace nembrel::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = asio::ssl;
using boost::system::error_code;
using tcp = asio::ip::tcp;
using Kind = HttpClientError::Kind;

// Waits return their error code as a value instead of throwing, so each caller can add the phase
// and peer before it raises the error.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::string_view kUserAgent = "halvex-media-backend";

struct Address {
    bool tls = false;
    std::string host;  // without the brackets of an IPv6 literal
    std::string port;
    // The authority as written, brackets and port included, for example "[::1]:8080", while host
    // would be "::1" and port "8080".
    std::string host_header;
    std::string target;  // path and query, "/" at least
};

// The step in which a wait failed; fail_transport picks the error kind and wording by it.
enum class Phase { connecting, sending, receiving };

[[noreturn]] void fail(Kind kind, const std::string& message) {
    throw HttpClientError(kind, message);
}

// Characters allowed in a method or header name. Blanks, separators and non-ASCII bytes are out,
// since they would break up the request line or header line.
bool is_token_char(char ch) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x80 || byte <= 0x20 || byte == 0x7f) return false;
    return std::string_view("\"(),/:;<=>?@[\\]{}").find(ch) == std::string_view::npos;
}

bool is_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

// Header values may hold any byte but control characters (tab excepted): CR and LF would end the header.
bool is_header_value(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char ch) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // text would count as control characters.
        const auto byte = static_cast<unsigned char>(ch);
        return (byte < 0x20 && ch != '\t') || byte == 0x7f;
    });
}

// The colon and percent sign admit IPv6 literals, also with a zone, as in fe80::1%eth0.
bool is_host_char(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           std::string_view("-._:%").find(ch) != std::string_view::npos;
}

// Printable ASCII without the blank: anything else belongs percent-encoded in a request target.
bool is_request_line_char(char ch) {
    // Bytes from 0x80 up fail either way: negative with a signed char, above 0x7f with an unsigned
    // one.
    return ch > 0x20 && ch < 0x7f;
}

bool is_ip_literal(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// The messages never repeat the address as given: only its host and port, which carry no secret.
Address parse_address(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) {
        fail(Kind::invalid_request, "The address lacks http:// or https://");
    }
    const std::string scheme = text::ascii_lower(url.substr(0, scheme_end));
    Address address;
    if (scheme == "https") {
        address.tls = true;
    } else if (scheme != "http") {
        fail(Kind::invalid_request, "The address must begin with http:// or https://");
    }
    std::string_view rest = url.substr(scheme_end + 3);
    const auto authority_end = rest.find_first_of("/?#");
    const std::string_view authority = rest.substr(0, authority_end);
    std::string_view target = authority_end == std::string_view::npos ? "" : rest.substr(authority_end);
    // A fragment is for the client alone and never goes to the server. Without a '#', find gives
    // npos and the target stays whole.
    target = target.substr(0, target.find('#'));
    // This has to come before the split at the colon, which would take "user:pw@host" for host
    // "user" and port "pw@host".
    if (authority.find('@') != std::string_view::npos) {
        fail(Kind::invalid_request, "The address must not carry user information");
    }

    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            fail(Kind::invalid_request, "The address has an unclosed IPv6 host");
        }
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            fail(Kind::invalid_request, "The address has a malformed host");
        }
        if (!after.empty()) port = after.substr(1);
    } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        // Only the last colon splits. An IPv6 host therefore needs its brackets to keep its own
        // colons apart from the port's.
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char)) {
        fail(Kind::invalid_request, "The address names no usable host");
    }
    unsigned port_number = address.tls ? 443 : 80;
    if (!port.empty()) {
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), port_number);
        // The end check refuses trailing text such as "80x"; a number too large for unsigned is
        // reported through ec.
        if (ec != std::errc() || end != port.data() + port.size() || port_number == 0 ||
            port_number > 65535) {
            fail(Kind::invalid_request, "The address has an invalid port");
        }
    }
    if (!std::all_of(target.begin(), target.end(), is_request_line_char)) {
        fail(Kind::invalid_request, "The address has characters that a request line cannot carry");
    }
    address.host = std::string(host);
    // Written back from the number, so "0080" connects to port 80, while host_header keeps the
    // spelling of the URL.
    address.port = std::to_string(port_number);
    address.host_header = std::string(authority);
    address.target = target.empty()          ? "/"
                     : target.front() == '?' ? "/" + std::string(target)
                                             : std::string(target);
    return address;
}

// Builds the head alone; the body follows block by block in write_request. It throws
// invalid_request for a method or header that could not be sent as given.
bhttp::request<bhttp::empty_body> make_head(const ClientRequest& request, const Address& address) {
    bhttp::request<bhttp::empty_body> head;
    head.version(11);
    if (!is_token(request.method)) fail(Kind::invalid_request, "The request method is not a valid token");
    const bhttp::verb verb = bhttp::string_to_verb(request.method);
    // Beast throws when method() is given the unknown verb, so methods it has no constant for are
    // set by their text.
    if (verb == bhttp::verb::unknown) {
        head.method_string(request.method);
    } else {
        head.method(verb);
    }
    head.target(address.target);
    head.set(bhttp::field::host, address.host_header);
    head.set(bhttp::field::user_agent, kUserAgent);
    // There is no reuse of connections, and a server that honours this ends a reply without a
    // stated length by closing.
    head.set(bhttp::field::connection, "close");
    for (const Header& header : request.headers) {
        if (!is_token(header.name)) fail(Kind::invalid_request, "A request header has an invalid name");
        const std::string name = text::ascii_lower(header.name);
        // These fields frame the message or name its target. A second value from the caller could
        // contradict the body's real size or the host connected to.
        if (name == "host" || name == "content-length" || name == "transfer-encoding" ||
            name == "connection") {
            fail(Kind::invalid_request, fmt::format("The client sets the {} header itself", header.name));
        }
        if (!is_header_value(header.value)) {
            fail(Kind::invalid_request, fmt::format("The {} header holds a control character", header.name));
        }
        // A caller's User-Agent replaces the default. Other fields are inserted, so a name given
        // twice is sent twice.
        if (name == "user-agent") {
            head.set(bhttp::field::user_agent, header.value);
        } else {
            head.insert(header.name, header.value);
        }
    }
    // POST, PUT and PATCH without a body state a length of 0, which tells the server not to expect
    // one. A GET without a body states no length.
    if (request.body || verb == bhttp::verb::post || verb == bhttp::verb::put || verb == bhttp::verb::patch) {
        head.content_length(request.body ? request.body->size() : 0);
    }
    return head;
}

// Any of Beast's HTTP errors leads to their common category, so this one comparison covers them
// all.
bool is_parser_error(const error_code& ec) {
    return ec.category() == make_error_code(bhttp::error::bad_version).category();
}

// Turns a failed wait into the error a caller decides on; cancellation stays a cancellation.
[[noreturn]] void fail_transport(const error_code& ec, Phase phase, const Address& address,
                                 bool got_reply_bytes = false) {
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    const std::string peer = fmt::format("{}:{}", address.host, address.port);
    if (ec == beast::error::timeout) {
        // Each case ends in fail, which throws, so none runs on into the next.
        switch (phase) {
            case Phase::connecting:
                fail(Kind::timeout, fmt::format("Timed out connecting to {}", peer));
            case Phase::sending:
                fail(Kind::timeout, fmt::format("Timed out sending the request to {}", peer));
            case Phase::receiving:
                fail(Kind::timeout, fmt::format("Timed out waiting for the reply from {}", peer));
        }
    }
    switch (phase) {
        case Phase::connecting:
            fail(Kind::connect, fmt::format("Cannot connect to {}: {}", peer, ec.message()));
        case Phase::sending:
            fail(Kind::io,
                 fmt::format("Lost the connection to {} while sending the request: {}", peer, ec.message()));
        // Only a broken reply needs the finer distinctions below; the other phases have thrown by
        // now.
        case Phase::receiving:
            break;
    }
    // stream_truncated is TLS's form of an early end: the peer closed without its closing message.
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated || ec == bhttp::error::partial_message) {
        fail(Kind::protocol,
             fmt::format("{} closed the connection {}", peer,
                         got_reply_bytes ? "before the reply was complete" : "without a reply"));
    }
    // body_limit belongs to the same category as the parser errors, so it must be tested first to
    // come out as io and not as a malformed reply.
    if (ec == bhttp::error::body_limit) fail(Kind::io, fmt::format("The reply from {} is too large", peer));
    if (is_parser_error(ec)) {
        fail(Kind::protocol, fmt::format("Malformed reply from {}: {}", peer, ec.message()));
    }
    fail(Kind::io, fmt::format("Lost the connection to {} while reading the reply: {}", peer, ec.message()));
}

// Splits the field into the lower-case media type and its charset: 'Text/HTML; Charset="UTF-8"'
// gives "text/html" and "utf-8". Other parameters are skipped, and of several charsets the last
// one counts.
void read_content_type(std::string_view field, ClientReply& reply) {
    const auto semicolon = field.find(';');
    reply.content_type = text::ascii_lower(text::trim(field.substr(0, semicolon)));
    std::string_view parameters = semicolon == std::string_view::npos ? "" : field.substr(semicolon + 1);
    while (!parameters.empty()) {
        const auto next = parameters.find(';');
        const std::string_view parameter = text::trim(parameters.substr(0, next));
        parameters = next == std::string_view::npos ? "" : parameters.substr(next + 1);
        const auto equals = parameter.find('=');
        if (equals == std::string_view::npos) continue;
        if (text::ascii_lower(text::trim(parameter.substr(0, equals))) != "charset") continue;
        std::string_view value = text::trim(parameter.substr(equals + 1));
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        reply.charset = text::ascii_lower(value);
    }
}

// Resolves the name and connects to one of its addresses. The timer starts after resolving and
// then spans the whole attempt, however many addresses are tried.
awaitable<void> connect_tcp(beast::tcp_stream& tcp_stream, const Address& address,
                            std::chrono::milliseconds timeout) {
    tcp::resolver resolver(co_await asio::this_coro::executor);
    auto [resolve_error, endpoints] = co_await resolver.async_resolve(address.host, address.port, use_tuple);
    if (resolve_error == asio::error::operation_aborted) throw boost::system::system_error(resolve_error);
    if (resolve_error) {
        fail(Kind::connect, fmt::format("Cannot resolve {}: {}", address.host, resolve_error.message()));
    }
    tcp_stream.expires_after(timeout);
    auto [connect_error, endpoint] = co_await tcp_stream.async_connect(endpoints, use_tuple);
    if (connect_error) fail_transport(connect_error, Phase::connecting, address);
}

// Sends the head, then pulls blocks from the body until it gets an empty one. The bytes sent have
// to match body->size(), from which make_head took the Content-Length.
template <class Stream>
awaitable<void> write_request(Stream& stream, beast::tcp_stream& tcp_stream, const Address& address,
                              bhttp::request<bhttp::empty_body>& head, BodySource* body,
                              std::chrono::milliseconds timeout) {
    // With an empty_body message the serializer has just the header to write; the blocks go
    // straight to the stream after it.
    bhttp::request_serializer<bhttp::empty_body> serializer(head);
    tcp_stream.expires_after(timeout);
    auto [head_error, head_bytes] = co_await bhttp::async_write_header(stream, serializer, use_tuple);
    if (head_error) fail_transport(head_error, Phase::sending, address);
    if (!body) co_return;
    const std::uint64_t size = body->size();
    std::uint64_t sent = 0;
    for (std::string_view block = co_await body->next_block(); !block.empty();
         block = co_await body->next_block()) {
        // Checked before writing, so nothing beyond the declared length goes out. With 10 bytes
        // declared and 8 sent, a block of 4 exceeds the remaining 2 and is refused. As sent never
        // passes size, the subtraction cannot wrap.
        if (block.size() > size - sent) {
            fail(Kind::invalid_request, "The request body is longer than it declared");
        }
        // Set anew once the block is at hand, so each write gets the full time and the time spent
        // producing the block does not count.
        tcp_stream.expires_after(timeout);
        auto [write_error, written] = co_await asio::async_write(stream, asio::buffer(block), use_tuple);
        if (write_error) fail_transport(write_error, Phase::sending, address);
        sent += block.size();
    }
    // A short body would leave the server waiting for the rest, so it ends the exchange before a
    // reply is awaited.
    if (sent != size) {
        fail(Kind::invalid_request,
             fmt::format("The request body ended after {} of its {} bytes", sent, size));
    }
}

// Reads socket by socket rather than message by message, so that every single wait for bytes gets the
// whole time-out and a reply that keeps arriving is never cut off.
template <class Stream>
awaitable<ClientReply> read_reply(Stream& stream, beast::tcp_stream& tcp_stream, const Address& address,
                                  const ClientOptions& options) {
    bhttp::response_parser<bhttp::string_body> parser;
    // Lets one put carry on from the header into the body instead of stopping where the header
    // ends.
    parser.eager(true);
    // Passing the limit makes the parser report body_limit, which fail_transport turns into the
    // "too large" error.
    parser.body_limit(options.reply_body_limit);
    beast::flat_buffer buffer;
    while (!parser.is_done()) {
        tcp_stream.expires_after(options.timeout);
        auto [read_error, read] = co_await stream.async_read_some(buffer.prepare(kReadBlock), use_tuple);
        buffer.commit(read);
        if (read_error == asio::error::eof || read_error == ssl::error::stream_truncated) {
            // A parser that has seen nothing would take the end for an empty reply.
            if (!parser.got_some()) fail_transport(read_error, Phase::receiving, address);
            error_code eof_error;
            // Closing is the proper end of a reply that states no length, and the parser accepts
            // it. If a stated length or a chunk is still open, it reports partial_message.
            parser.put_eof(eof_error);
            if (eof_error) fail_transport(eof_error, Phase::receiving, address, parser.got_some());
            break;
        }
        if (read_error) fail_transport(read_error, Phase::receiving, address, parser.got_some());
        // One put need not use up the buffer, so it is repeated until the bytes are gone or the
        // message is done.
        while (buffer.size() > 0 && !parser.is_done()) {
            error_code parse_error;
            buffer.consume(parser.put(buffer.data(), parse_error));
            // The parser holds an unfinished piece, such as half a header line. What it did not
            // consume stays in the buffer, and the next read adds to it.
            if (parse_error == bhttp::error::need_more) break;
            if (parse_error) fail_transport(parse_error, Phase::receiving, address, parser.got_some());
        }
    }
    auto& message = parser.get();
    ClientReply reply;
    reply.status = static_cast<int>(message.result_int());
    // A reply without Content-Type yields an empty field here, and so an empty type.
    read_content_type(message[bhttp::field::content_type], reply);
    reply.body = std::move(message.body());
    co_return reply;
}

// The part that plain and TLS connections have in common, run once the connection stands. The
// request owns the body source and must outlive the writing.
template <class Stream>
awaitable<ClientReply> exchange(Stream& stream, beast::tcp_stream& tcp_stream, const Address& address,
                                bhttp::request<bhttp::empty_body>& head, ClientRequest& request,
                                const ClientOptions& options) {
    co_await write_request(stream, tcp_stream, address, head, request.body.get(), options.timeout);
    ClientReply reply = co_await read_reply(stream, tcp_stream, address, options);
    error_code ignored;
    // The reply is complete by now, so a failure to shut down no longer matters and must not cost
    // the caller the result.
    tcp_stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    tcp_stream.close();
    co_return reply;
}

// Gives the reason OpenSSL recorded for refusing the certificate, or nothing when the handshake
// failed for another cause, such as no common protocol version.
std::string verify_failure_detail(SSL* handle) {
    const long result = SSL_get_verify_result(handle);
    if (result == X509_V_OK) return {};
    return fmt::format(" ({})", X509_verify_cert_error_string(result));
}

}  // namespace

// Request and options are taken by value, so they live in the coroutine's frame and stay valid
// across the waits even if the caller's own are gone.
awaitable<ClientReply> send_request(ClientRequest request, ClientOptions options) {
    const Address address = parse_address(request.url);
    auto head = make_head(request, address);
    auto executor = co_await asio::this_coro::executor;

    if (!address.tls) {
        beast::tcp_stream stream(executor);
        co_await connect_tcp(stream, address, options.timeout);
        // On a plain connection the stream is its own TCP layer, hence the same object twice.
        co_return co_await exchange(stream, stream, address, head, request, options);
    }

    // A context per request reads the trust store afresh, so a changed SSL_CERT_FILE takes effect at once.
    ssl::context context(ssl::context::tls_client);
    error_code setup_error;
    context.set_default_verify_paths(setup_error);
    if (setup_error) {
        fail(Kind::connect, "Cannot load the system's trusted certificates: " + setup_error.message());
    }
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    // OpenSSL clients do not insist on a valid certificate by default; this makes a failed check
    // end the handshake.
    context.set_verify_mode(ssl::verify_peer);

    beast::ssl_stream<beast::tcp_stream> stream(executor, context);
    // Server names go out for DNS hosts only; an IP literal is not a valid server name.
    if (!is_ip_literal(address.host) &&
        !SSL_set_tlsext_host_name(stream.native_handle(), address.host.c_str())) {
        fail(Kind::invalid_request, "Cannot set the TLS server name");
    }
    bool name_mismatch = false;
    stream.set_verify_callback([check = ssl::host_name_verification(address.host), &name_mismatch](
                                   bool preverified, ssl::verify_context& chain) mutable {
        const bool accepted = check(preverified, chain);
        // Set only when the chain check passed and the name check alone refused. An expired
        // certificate arrives with preverified false, so its cause is left to
        // verify_failure_detail.
        name_mismatch = name_mismatch || (preverified && !accepted);
        return accepted;
    });
    // Connecting and the timer belong to the TCP layer beneath TLS.
    beast::tcp_stream& tcp_stream = beast::get_lowest_layer(stream);
    co_await connect_tcp(tcp_stream, address, options.timeout);
    // The handshake gets the full time-out again, whatever connecting has used up.
    tcp_stream.expires_after(options.timeout);
    auto [handshake_error] = co_await stream.async_handshake(ssl::stream_base::client, use_tuple);
    // These two say nothing about the certificate, so they take the common path: a time-out error
    // or the cancellation passed on.
    if (handshake_error == beast::error::timeout || handshake_error == asio::error::operation_aborted) {
        fail_transport(handshake_error, Phase::connecting, address);
    }
    if (handshake_error) {
        const std::string detail = name_mismatch
                                       ? fmt::format(" (the certificate is not for {})", address.host)
                                       : verify_failure_detail(stream.native_handle());
        fail(Kind::connect, fmt::format("Cannot connect to {}:{}: {}{}", address.host, address.port,
                                        handshake_error.message(), detail));
    }
    co_return co_await exchange(stream, tcp_stream, address, head, request, options);
}

}  // namespace nembrel::http
