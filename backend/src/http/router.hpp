// router.hpp — method + path patterns ("/api/transcriptions/{job_id}/events") to handlers.
#pragma once

#include "http/exchange.hpp"

#include <map>
#include <string>
#include <vector>

namespace nembrel::http {

// Path parameters by name, percent-decoded. A parameter matches exactly one non-empty segment.
using PathParams = std::map<std::string, std::string>;
using Handler = std::function<awaitable<void>(Exchange&, const PathParams&)>;

class Router {
  public:
    void add(std::string method, std::string pattern, Handler handler);

    struct Match {
        const Handler* handler = nullptr;  // null: no route for this method
        PathParams params;
        bool path_known = false;  // some route has this path (so a wrong method is a 405)
    };
    Match match(std::string_view method, std::string_view path) const;

  private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;  // "{name}" marks a parameter
        Handler handler;
    };
    std::vector<Route> routes_;
};

}  // namespace nembrel::http
