// release_manifest.hpp — reads the release manifest's `version` as the body arrives, without keeping
// the body: {"version": "…", …} or the one-element form ["…"].
#pragma once
#include "framework/result.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace shell {

class ReleaseManifestReader {
  public:
    ReleaseManifestReader();
    ~ReleaseManifestReader();
    ReleaseManifestReader(const ReleaseManifestReader&) = delete;
    ReleaseManifestReader& operator=(const ReleaseManifestReader&) = delete;

    // Takes the next piece of the body; false once the body can no longer be a manifest, so the
    // caller may stop reading (finish() then tells why).
    bool feed(std::string_view bytes);

    // The `version` text, or why the body is not a manifest.
    framework::Result<std::string> finish();

  private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
};

}  // namespace shell
