#include "commands/curl_library.hpp"

#include <dlfcn.h>

#include <string>

namespace shell {
namespace {

// Takes `name` from the library into `function`; the first name it lacks goes to `missing`.
template <class Function>
void find(void* library, const char* name, Function& function, std::string& missing) {
    function = reinterpret_cast<Function>(::dlsym(library, name));
    if (!function && missing.empty()) missing = name;
}

framework::Result<const CurlLibrary*> open_curl() {
    // RTLD_LOCAL: its symbols serve these pointers only, never another library's lookups.
    void* library = ::dlopen(NEMBREL_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!library) return framework::fail(::dlerror());
    static CurlLibrary curl;
    decltype(&::curl_global_init) global_init = nullptr;
    std::string missing;
    find(library, "curl_global_init", global_init, missing);
    find(library, "curl_easy_init", curl.easy_init, missing);
    find(library, "curl_easy_setopt", curl.easy_setopt, missing);
    find(library, "curl_easy_perform", curl.easy_perform, missing);
    find(library, "curl_easy_cleanup", curl.easy_cleanup, missing);
    find(library, "curl_easy_strerror", curl.easy_strerror, missing);
    if (!missing.empty()) return framework::fail(std::string(NEMBREL_CURL_SONAME " has no ") + missing);
    const CURLcode initialised = global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) return framework::fail(curl.easy_strerror(initialised));
    return &curl;
}

}  // namespace

framework::Result<const CurlLibrary*> curl_library() {
    // A function-local static is initialised once even when checks start on several threads at once,
    // which libcurl's global initialisation needs.
    static const framework::Result<const CurlLibrary*> library = open_curl();
    return library;
}

}  // namespace shell
