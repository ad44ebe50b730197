// The Fabric services the runtime layer uses, acquired from the plugin framework on first use
// (client "usdrt.scenegraph") and kept until the framework changes. Any thread. Without a
// framework or service: nullptr, and one error line on stderr per framework.
#pragma once

#include <omni/fabric/IPath.h>
#include <omni/fabric/IToken.h>

namespace omni {
namespace fabric {

// `report`: say on stderr (once per framework) when the service is missing.
const IToken* getTokenService(bool report = true);
const IPath* getPathService(bool report = true);

}  // namespace fabric
}  // namespace omni
