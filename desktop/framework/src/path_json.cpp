#include "path_json.hpp"

#include <glib.h>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <cstdio>

namespace framework::detail {

std::string path_json(std::string_view path) {
    std::string json = "\"";
    while (!path.empty()) {
        const char* end = nullptr;
        g_utf8_validate_len(path.data(), path.size(), &end);
        const auto valid = static_cast<std::size_t>(end - path.data());
        if (valid > 0) {
            const std::string quoted = boost::json::serialize(boost::json::string(path.substr(0, valid)));
            // Drops the quotes that serialize puts around each run, as the result has one outer
            // pair.
            json.append(quoted, 1, quoted.size() - 2);
            path.remove_prefix(valid);
        }
        if (!path.empty()) {
            char escape[7];
            std::snprintf(escape, sizeof escape, "\\udc%02x", static_cast<unsigned char>(path.front()));
            json += escape;
            path.remove_prefix(1);
        }
    }
    return json + "\"";
}

std::string paths_json(const std::vector<std::string>& paths) {
    std::string json = "[";
    for (const auto& path : paths) {
        if (json.size() > 1) json += ",";
        json += path_json(path);
    }
    return json + "]";
}

}  // namespace framework::detail
