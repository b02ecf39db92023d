/*
 * Finds a packaged asset by path and unpacks it with Brotli, lists the stored entries, gathers the
 * script hashes for a page's policy, and splits an absolute URL into owned strings. A lookup goes
 * from path to slot to entry index, and the bytes are decompressed again on each successful
 * lookup, as nothing is cached here. The table methods only read data_.
 */
#include "framework/app_context.hpp"

#include "framework/asset_hash.hpp"

#include <brotli/decode.h>
#include <boost/url/parse.hpp>

namespace framework {

std::optional<std::string> AssetTable::get(std::string_view path) const {
    if (data_.slots.empty()) return std::nullopt;
    const std::int32_t index = data_.slots[asset_slot(path, data_.seed, data_.slots.size())];
    // A negative index marks an empty slot. A path that is not in the table can still land on a
    // used slot, so the stored path must match before the entry counts as found.
    if (index < 0 || data_.entries[static_cast<std::size_t>(index)].path != path) return std::nullopt;
    const auto stored = data_.entries[static_cast<std::size_t>(index)].stored;

    std::string plain;
    plain.reserve(stored.size());
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!decoder) return std::nullopt;
    std::size_t available_in = stored.size();
    const std::uint8_t* next_in = stored.data();
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        // With no output space offered, the decoder keeps what it produces in its own buffer, and
        // the inner loop drains that; a size of 0 on entry asks for as much as is ready.
        std::size_t available_out = 0;
        result =
            BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, nullptr, nullptr);
        std::size_t size = 0;
        while (const std::uint8_t* chunk = BrotliDecoderTakeOutput(decoder, &size)) {
            if (size == 0) break;
            plain.append(reinterpret_cast<const char*>(chunk), size);
        }
    }
    BrotliDecoderDestroyInstance(decoder);
    // The whole input was given at once, so a request for more means a truncated stream, and bytes
    // left over mean trailing data. Both look like a missing asset to the caller.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return plain;
}

std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> AssetTable::entries() const {
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> all;
    all.reserve(data_.entries.size());
    for (const auto& entry : data_.entries) all.emplace_back(entry.path, entry.stored);
    return all;
}

std::vector<std::string> AssetTable::csp_hashes(std::string_view html_path) const {
    std::vector<std::string> hashes(data_.script_hashes.begin(), data_.script_hashes.end());
    for (const auto& page : data_.inline_script_hashes)
        if (page.html_path == html_path) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
    return hashes;
}

namespace {

// "<what> \"<text>\"<after>", built by appending: g++ 12 at -O3 warns falsely about `"..." + string`.
Failure quoted_failure(std::string_view what, std::string_view text, std::string_view after = {}) {
    std::string message(what);
    message.append("\"").append(text).append("\"").append(after);
    return fail(std::move(message));
}

}  // namespace

// Relative references and URLs with a fragment fail to parse. Host and path keep their
// percent-encoding, and the port is 0 when the URL names none.
Result<ParsedUrl> parse_url(std::string_view text) {
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) return quoted_failure("", text, " is not a URL: " + parsed.error().message());
    ParsedUrl url;
    url.text = std::string(text);
    url.scheme = std::string(parsed->scheme());
    url.host = std::string(parsed->encoded_host());
    url.port = parsed->port_number();
    url.path = std::string(parsed->encoded_path());
    return url;
}

std::string page_origin(const AppContext& context) {
    return context.page_scheme + "://localhost";
}

}  // namespace framework
