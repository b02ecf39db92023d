/*
 * Compiles a glob pattern into tokens (literal, any one, any run) and matches whole texts against
 * them, byte by byte. A run may be empty and crosses every character, '/' included.
 */
#include "framework/glob.hpp"

namespace framework {

Result<GlobPattern> GlobPattern::compile(std::string_view pattern) {
    GlobPattern glob;
    glob.text_ = std::string(pattern);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '*') {
            glob.tokens_.push_back({Kind::AnyRun, 0});
        } else if (c == '?') {
            glob.tokens_.push_back({Kind::AnyOne, 0});
        } else if (c == '\\') {
            // The escaped character becomes a literal whatever it is, so `\*` matches only a star.
            if (++i == pattern.size()) return fail("pattern \"" + glob.text_ + "\" ends in an escape");
            glob.tokens_.push_back({Kind::Literal, pattern[i]});
        } else {
            glob.tokens_.push_back({Kind::Literal, c});
        }
    }
    return glob;
}

bool GlobPattern::matches(std::string_view text) const {
    // Greedy match with one back-tracking point: the last "*" seen.
    std::size_t t = 0, p = 0;
    std::size_t star = std::string::npos, star_text = 0;
    while (t < text.size()) {
        if (p < tokens_.size() && tokens_[p].kind == Kind::AnyRun) {
            star = p++;
            star_text = t;
        } else if (p < tokens_.size() && (tokens_[p].kind == Kind::AnyOne || tokens_[p].literal == text[t])) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            // Mismatch after a star: let the star swallow one more byte and retry behind it. With
            // "a*bc" on "abbc", 'c' fails against the second 'b', so the star takes the first 'b'
            // and "bc" then matches the rest.
            p = star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < tokens_.size() && tokens_[p].kind == Kind::AnyRun) ++p;
    return p == tokens_.size();
}

}  // namespace framework
