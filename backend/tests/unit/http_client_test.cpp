/*
 * Runs the HTTP client against a scripted service on loopback and checks both what the caller gets
 * and what the service recorded. The helpers turn the asynchronous send into a blocking call that
 * yields either the reply or the error it ended with. The tests cover replies, time-outs on
 * reading and writing, the kinds of failure, requests refused before connecting, and certificate
 * checks. The service's records show whether a request arrived at all, which an error alone cannot
 * tell.
 */
#include "http/client.hpp"

#include "support/fake_service.hpp"
#include "support/run_async.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <cstdlib>

namespace nembrel::http {
namespace {

using testing::FakeService;
using testing::FakeServiceOptions;
using testing::run_async;
using Kind = HttpClientError::Kind;
using namespace std::chrono_literals;

// Catches nothing, so an HttpClientError leaves the test body and fails the test.
ClientReply get(const std::string& url, std::chrono::milliseconds timeout = 2s) {
    ClientRequest request;
    request.url = url;
    ClientOptions options;
    options.timeout = timeout;
    return run_async(send_request(std::move(request), options));
}

// The error that a request ends with; fails the test when it succeeds.
HttpClientError failure_of(ClientRequest request, std::chrono::milliseconds timeout = 2s) {
    ClientOptions options;
    options.timeout = timeout;
    try {
        run_async(send_request(std::move(request), options));
    } catch (const HttpClientError& e) {
        return e;
    }
    ADD_FAILURE() << "request to " << request.url << " succeeded";
    // The failure is already recorded; this value only lets the caller carry on.
    return HttpClientError(Kind::io, "succeeded");
}

HttpClientError failure_of(const std::string& url, std::chrono::milliseconds timeout = 2s) {
    ClientRequest request;
    request.url = url;
    return failure_of(std::move(request), timeout);
}

// A body of zeros that is never in memory at once.
class Zeros final : public BodySource {
  public:
    // One block of 64 KiB is filled once and handed out again for each part of the body.
    explicit Zeros(std::uint64_t size) : left_(size), size_(size), block_(64 * 1024, '\0') {}
    std::uint64_t size() const override { return size_; }
    // The view points into block_, so it is valid only while this object lives. A size of 100000
    // gives 65536 bytes, then 34464, then an empty view, as left_ has reached zero.
    awaitable<std::string_view> next_block() override {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(left_, block_.size()));
        left_ -= length;
        co_return std::string_view(block_.data(), length);
    }

  private:
    std::uint64_t left_;
    // Kept apart from left_, which shrinks, so that size() still gives the full length after
    // reading has begun.
    std::uint64_t size_;
    std::string block_;
};

// Sets a variable, or removes it when there is no value, for the length of a scope, then puts back
// the earlier state, including "not set".
class EnvironmentVariable {
  public:
    EnvironmentVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        // Copied before the change, because setenv and unsetenv may invalidate the pointer that
        // getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvironmentVariable() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    // Not a copy: the name must outlive the object, as a string literal does.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(HttpClient, ReadsTheReplyAndGivesEveryWaitItsOwnTimeOut) {
    // Four pieces 300 ms apart: longer than the time-out in all, shorter than it between any two reads.
    FakeService fake({.script = R"({"default": {"status": 201, "body": "h\u00e9llo wide world",
                                   "content_type": "Text/Plain; Charset=\"UTF-8\"", "body_pause": 0.3}})"});
    const ClientReply reply = get(fake.base_url() + "/ping?x=1", 500ms);
    EXPECT_EQ(reply.status, 201);
    // Type and charset come back in lower case, and the charset without its quotes.
    EXPECT_EQ(reply.content_type, "text/plain");
    EXPECT_EQ(reply.charset, "utf-8");
    EXPECT_EQ(reply.body, "h\xC3\xA9llo wide world");
    const auto records = fake.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("path").as_string(), "/v1/ping?x=1");
    EXPECT_EQ(testing::record_header(records[0], "Host"), "127.0.0.1:" + std::to_string(fake.port()));
}

// The first four cases share one address and meet the four scripted answers in turn, so the table
// must keep the order of the script.
TEST(HttpClient, TellsTimeOutsConnectFailuresAndProtocolViolationsApart) {
    FakeService fake({.script = R"({"rules": [{"answers": [
        {"drop": true},
        {"raw": "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
        {"raw": "SPEAKING NONSENSE\r\n\r\n"},
        {"delay": 2}
    ]}]})"});
    int closed_port = 0;
    {
        boost::asio::io_context context;
        // Port 0 lets the system pick a free port. The acceptor closes at the end of the block,
        // which leaves a port number where nobody listens.
        boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
        closed_port = acceptor.local_endpoint().port();
    }
    const struct {
        std::string url;
        Kind kind;
        const char* words;
    } cases[] = {
        {fake.base_url(), Kind::protocol, "closed the connection without a reply"},
        {fake.base_url(), Kind::protocol, "closed the connection before the reply was complete"},
        {fake.base_url(), Kind::protocol, "Malformed reply"},
        {fake.base_url(), Kind::timeout, "Timed out waiting for the reply"},
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/", Kind::connect,
         "Cannot connect to 127.0.0.1"},
        {"http://no-such-host.invalid/", Kind::connect, "Cannot resolve no-such-host.invalid"},
    };
    for (const auto& c : cases) {
        // 500 ms is well below the 2 s delay of the fourth answer, so that case ends in a
        // time-out.
        const HttpClientError error = failure_of(c.url, 500ms);
        EXPECT_EQ(error.kind(), c.kind) << c.words << ": " << error.what();
        EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
    }
}

TEST(HttpClient, TimesOutAWriteThePeerDoesNotTake) {
    // The service leaves the body unread for 3 s; 32 MiB fill every socket buffer on the way long before.
    FakeService fake({.script = R"({"hold_body": 3})"});
    ClientRequest request;
    request.method = "POST";
    request.url = fake.base_url() + "/upload";
    // 32u << 20 is 33554432 bytes, or 512 blocks of 64 KiB.
    request.body = std::make_unique<Zeros>(32u << 20);
    const HttpClientError error = failure_of(std::move(request), 500ms);
    EXPECT_EQ(error.kind(), Kind::timeout) << error.what();
    EXPECT_NE(std::string(error.what()).find("Timed out sending"), std::string::npos) << error.what();
}

// Each case breaks one rule: a line break in a header value, a space in a header name, a
// Content-Length set by the caller, another scheme, credentials in the address, an empty host, or
// a port above 65535.
TEST(HttpClient, RefusesRequestsItCannotSendSafelyWithoutConnecting) {
    FakeService fake;
    const std::string secret = "sk-header-secret";
    const struct {
        std::string url;
        std::vector<Header> headers;
    } cases[] = {
        {fake.base_url(), {{"Authorization", "Bearer " + secret + "\r\nX-Injected: 1"}}},
        {fake.base_url(), {{"Bad Name", "x"}}},
        {fake.base_url(), {{"Content-Length", "5"}}},
        {"ftp://127.0.0.1/", {}},
        {"http://user:" + secret + "@127.0.0.1:" + std::to_string(fake.port()) + "/", {}},
        {"http:///path", {}},
        {"http://127.0.0.1:99999/", {}},
    };
    for (const auto& c : cases) {
        ClientRequest request;
        request.url = c.url;
        request.headers = c.headers;
        const HttpClientError error = failure_of(std::move(request));
        EXPECT_EQ(error.kind(), Kind::invalid_request) << c.url << ": " << error.what();
        // Two of the cases carry the secret, and the error text must not repeat it.
        EXPECT_EQ(std::string(error.what()).find(secret), std::string::npos) << error.what();
    }
    // Shows that the refusals came before any request reached the service.
    EXPECT_TRUE(fake.records().empty());
}

TEST(HttpsClient, TrustsOnlyAVerifiedCertificateForTheHost) {
    FakeService fake({.script = R"({"default": {"body": "secure"}})", .tls = true});
    FakeService misnamed({.tls = true, .tls_names = "DNS:elsewhere.invalid"});
    const std::string port = std::to_string(fake.port());
    {
        EnvironmentVariable trust("SSL_CERT_FILE", fake.ca_file().string());
        EXPECT_EQ(get(fake.base_url()).body, "secure");
        EXPECT_EQ(get("https://localhost:" + port + "/").body,
                  "secure");  // by name: server name sent, name checked
    }
    {
        // The issuer is accepted here, so the name in the certificate is the only thing left to
        // fail on.
        EnvironmentVariable trust("SSL_CERT_FILE", misnamed.ca_file().string());
        const HttpClientError error = failure_of(misnamed.base_url());
        EXPECT_EQ(error.kind(), Kind::connect) << error.what();
        EXPECT_NE(std::string(error.what()).find("not for 127.0.0.1"), std::string::npos) << error.what();
    }
    // Both scopes have ended and the variable has its earlier value again, so this service's
    // issuer is now unknown.
    const HttpClientError untrusted = failure_of(fake.base_url());
    EXPECT_EQ(untrusted.kind(), Kind::connect) << untrusted.what();
    EXPECT_NE(std::string(untrusted.what()).find("certificate verify failed"), std::string::npos)
        << untrusted.what();
    // Just the two successful calls are recorded; a failed handshake leaves no request behind.
    EXPECT_EQ(fake.records().size(), 2u);
    EXPECT_TRUE(misnamed.records().empty());
}

}  // namespace
}  // namespace nembrel::http
