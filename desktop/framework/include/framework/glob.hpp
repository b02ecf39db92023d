// glob.hpp — window-label patterns: "*" any run of characters, "?" any one, "\" quotes the next one.
#pragma once

#include "framework/result.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace framework {

class GlobPattern {
  public:
    // Fails on a pattern that ends in a lone "\".
    static Result<GlobPattern> compile(std::string_view pattern);

    bool matches(std::string_view text) const;
    const std::string& text() const { return text_; }

  private:
    enum class Kind { Literal, AnyOne, AnyRun };
    struct Token {
        Kind kind;
        char literal;
    };

    std::string text_;
    std::vector<Token> tokens_;
};

}  // namespace framework
