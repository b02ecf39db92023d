#include "commands/update_check.hpp"

#include "commands/curl_library.hpp"
#include "commands/external_addresses.hpp"
#include "commands/release_manifest.hpp"
#include "framework/semver.hpp"

#include <fmt/format.h>
#include <boost/json/object.hpp>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

namespace shell {
namespace {

constexpr long kMaxRedirects = 10;
// A manifest is a few hundred bytes; more than this is not one, and is not read on.
constexpr std::size_t kMaxManifestBytes = 64 * 1024;

// What one transfer saw: the headers of each response in turn, and the body of the final one as it
// streams into the manifest reader.
struct Transfer {
    ReleaseManifestReader manifest;
    long status = 0;
    std::string status_line;
    bool has_location = false;
    bool final_headers = false;  // the headers of a response that is not followed any further arrived
    bool redirecting = false;    // the latest headers were those of a redirect that is followed
    std::size_t body_bytes = 0;
    bool body_too_large = false;    // the body outgrew kMaxManifestBytes and was not read on
    bool manifest_refused = false;  // the body was not read on because it cannot be a manifest
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char a = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (a != prefix[i]) return false;
    }
    return true;
}

std::string_view trim_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

bool is_https(std::string_view url) {
    return starts_with_ignoring_case(url, "https:");
}

bool is_error_status(long status) {
    return status >= 400 && status <= 599;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::string_view line = trim_line_end(std::string_view(data, size * count));
    if (starts_with_ignoring_case(line, "http/")) {
        transfer.status_line = line;
        transfer.status = 0;
        const auto blank = line.find(' ');
        if (blank != std::string_view::npos)
            transfer.status = std::strtol(line.data() + blank + 1, nullptr, 10);
        transfer.has_location = false;
    } else if (starts_with_ignoring_case(line, "location:")) {
        transfer.has_location = true;
    } else if (line.empty()) {
        const bool interim = transfer.status < 200;
        const bool followed = transfer.status >= 300 && transfer.status <= 399 && transfer.status != 304 &&
                              transfer.has_location;
        transfer.redirecting = followed;
        if (!interim && !followed) transfer.final_headers = true;
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    // An error page is not read: its status is the whole answer.
    if (is_error_status(transfer.status)) return CURL_WRITEFUNC_ERROR;
    const std::size_t length = size * count;
    if (length > kMaxManifestBytes - transfer.body_bytes) {
        transfer.body_too_large = true;
        return CURL_WRITEFUNC_ERROR;
    }
    transfer.body_bytes += length;
    if (!transfer.manifest.feed(std::string_view(data, length))) {
        transfer.manifest_refused = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return size * count;
}

struct EasyDeleter {
    const CurlLibrary* curl;
    void operator()(CURL* handle) const { curl->easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

std::string curl_description(const CurlLibrary& curl, CURLcode code, const char* buffer) {
    return buffer[0] != '\0' ? std::string(buffer) : std::string(curl.easy_strerror(code));
}

// The client for one check; everything not set here is libcurl's default (the system's certificate
// store, proxies from the environment, "accept: */*", no cookies).
framework::Result<Easy> make_client(const CurlLibrary& curl, const UpdateCheckSettings& settings,
                                    Transfer& transfer, char* error_buffer) {
    Easy easy(curl.easy_init(), EasyDeleter{&curl});
    if (!easy) return framework::fail("the HTTP client could not be initialised");
    CURL* handle = easy.get();
    CURLcode code = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) code = curl.easy_setopt(handle, option, value);
    };
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_URL, settings.manifest_url.c_str());
    set(CURLOPT_USERAGENT, settings.user_agent.c_str());
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // What began over TLS stays on TLS: no redirect from an HTTPS address leads to plain HTTP.
    set(CURLOPT_REDIR_PROTOCOLS_STR, is_https(settings.manifest_url) ? "https" : "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    set(CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM around name resolution
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count()));
    // A proxy's answer to CONNECT is not the manifest server's: keep it out of the header callback.
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &transfer);
    // Where set, these take the place of the system's store, as they do for OpenSSL's own tools.
    const char* cert_file = std::getenv("SSL_CERT_FILE");
    const char* cert_dir = std::getenv("SSL_CERT_DIR");
    if ((cert_file && *cert_file) || (cert_dir && *cert_dir)) {
        set(CURLOPT_CAINFO, cert_file && *cert_file ? cert_file : nullptr);
        set(CURLOPT_CAPATH, cert_dir && *cert_dir ? cert_dir : nullptr);
    }
    if (code != CURLE_OK) return framework::fail(curl.easy_strerror(code));
    return easy;
}

}  // namespace

boost::json::value to_json(const UpdateInfo& info) {
    boost::json::object object;
    object["currentVersion"] = info.current_version;
    object["latestVersion"] = info.latest_version;
    object["downloadUrl"] = info.download_url;
    return object;
}

UpdateCheckSettings default_update_check_settings() {
    UpdateCheckSettings settings;
    const char* override_url = std::getenv(kManifestUrlVariable);
    settings.manifest_url = override_url && *override_url ? override_url : std::string(kDefaultManifestUrl);
    settings.download_url = kDownloadPageUrl;
    settings.current_version = kShellVersion;
    settings.user_agent = fmt::format("halvex-nembrel/{}", kShellVersion);
    return settings;
}

framework::Result<boost::json::value> run_update_check(const UpdateCheckSettings& settings) {
    Transfer transfer;
    char error_buffer[CURL_ERROR_SIZE] = {};
    // A library that cannot be opened and a client that cannot be set up are one failure to the page.
    const auto cannot_create = [](const std::string& reason) {
        return framework::fail("Cannot create update client: " + reason);
    };
    const framework::Result<const CurlLibrary*> library = curl_library();
    if (!library) return cannot_create(library.error());
    const CurlLibrary& curl = *library.value();
    auto client = make_client(curl, settings, transfer, error_buffer);
    if (!client) return cannot_create(client.error());

    const CURLcode code = curl.easy_perform(client.value().get());
    if (transfer.final_headers && is_error_status(transfer.status))
        return framework::fail(
            fmt::format("Update server returned an error: the server answered {}", transfer.status_line));
    if (transfer.body_too_large)
        return framework::fail(fmt::format("Cannot read update manifest: the manifest is larger than {} KiB",
                                           kMaxManifestBytes / 1024));
    if (transfer.manifest_refused) {
        auto manifest = transfer.manifest.finish();
        return framework::fail("Cannot read update manifest: " + manifest.error());
    }
    if (code != CURLE_OK) {
        // Once the final headers are in, what breaks belongs to reading the body.
        const std::string description = curl_description(curl, code, error_buffer);
        if (transfer.final_headers) return framework::fail("Cannot read update manifest: " + description);
        if (code == CURLE_UNSUPPORTED_PROTOCOL && transfer.redirecting && is_https(settings.manifest_url))
            return framework::fail(
                "Cannot check for updates: the server redirected to an address that is not HTTPS");
        return framework::fail("Cannot check for updates: " + description);
    }

    auto latest_text = transfer.manifest.finish();
    if (!latest_text) return framework::fail("Cannot read update manifest: " + latest_text.error());
    const auto current = framework::parse_semver(settings.current_version);
    if (!current) return framework::fail("Current application version is invalid: " + current.error());
    const auto latest = framework::parse_semver(latest_text.value());
    if (!latest) return framework::fail("Latest release version is invalid: " + latest.error());

    if (framework::compare_versions(latest.value(), current.value()) <= 0) return boost::json::value(nullptr);
    return to_json(UpdateInfo{settings.current_version, latest_text.value(), settings.download_url});
}

}  // namespace shell
