// server.hpp — the HTTP/1.1 server that runs an application on one event loop.
#pragma once

#include "http/access_policy.hpp"
#include "http/router.hpp"

#include <boost/asio/io_context.hpp>

#include <string>

namespace nembrel::http {

struct Application {
    std::string title;
    Router router;
    AccessPolicy access;
};

struct Listener {
    std::string host;
    long long port = 0;
};

// Binds and starts accepting on `context`; the caller then runs the context. Returns the bound port.
// Throws std::runtime_error when the address cannot be bound.
unsigned short serve(boost::asio::io_context& context, const Application& app, const Listener& where);

}  // namespace nembrel::http
