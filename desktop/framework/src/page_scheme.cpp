// The page's origin: the URI scheme that serves the embedded assets, registered on the web context.
#include "framework/app_core.hpp"
#include "framework/asset_protocol.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace framework::detail {

namespace {

// Cuts the scheme and host off the URI, looks the rest up among the assets and hands WebKit a
// stream over the bytes found. Both ways out finish the request, because WebKit leaves it loading
// until that happens.
void answer_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& core = *static_cast<AppCore*>(data);
    // "<scheme>://localhost/assets/x.js?v=1" → "/assets/x.js?v=1"
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    // The 3 skips "://". The min keeps substr from throwing on a URI shorter than that prefix.
    std::string_view rest = uri.substr(std::min(uri.size(), core.context.page_scheme.size() + 3));
    const std::size_t slash = rest.find_first_of("/?#");
    const std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

    auto served =
        serve_asset(*core.context.assets, core.context.content_security_policy, request_asset_path(path));
    if (!served) {
        g_autoptr(GError) error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page in the asset table");
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    // The bytes move into a heap string that the GBytes frees with its last reference, since
    // WebKit may read the stream after this function has returned.
    auto* bytes = new std::string(std::move(served->bytes));
    g_autoptr(GBytes) body = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (served->content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    served->content_security_policy->c_str());
    // The response takes ownership of the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

// Sets up the default context on the first call and returns the stored pointer afterwards, so the
// scheme is registered once per core. The callback gets a raw AppCore pointer that keeps nothing
// alive: the core must outlive the requests.
WebKitWebContext* web_context(const std::shared_ptr<AppCore>& core) {
    g_assert(core->on_main_thread());
    if (core->web_context) return core->web_context;
    core->web_context = webkit_web_context_get_default();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(core->web_context);
    const std::string& scheme = core->context.page_scheme;
    webkit_web_context_register_uri_scheme(core->web_context, scheme.c_str(), answer_asset_request,
                                           core.get(), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    return core->web_context;
}

}  // namespace framework::detail
