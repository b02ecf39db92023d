// curl_library.hpp — libcurl, opened by the first update check instead of at the shell's start.
#pragma once
#include "framework/result.hpp"

#include <curl/curl.h>

namespace shell {

// Linked into the program, libcurl and the libraries it brings (OpenSSL, LDAP, SSH, RTMP and more)
// cost every start of the shell their loading and relocation before main, about 12 ms, for a check
// that runs once, after the page is up. So the update check calls libcurl through these, opened when
// it first runs; the calls are libcurl's own, with its own types.
struct CurlLibrary {
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_perform) easy_perform;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_strerror) easy_strerror;
};

// The library the build compiled against, opened and globally initialised once for the process and
// never closed; the text says why it could not be, for every caller alike.
framework::Result<const CurlLibrary*> curl_library();

}  // namespace shell
