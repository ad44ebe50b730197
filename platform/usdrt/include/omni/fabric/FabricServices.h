// The Fabric services the runtime layer uses, acquired from the plugin framework on first use
// (client "usdrt.scenegraph") and kept until the framework changes. Any thread. Without a
// framework or service: nullptr, and one error line on stderr per framework.
#pragma once

#include <omni/fabric/IPath.h>
#include <omni/fabric/IToken.h>

namespace omni {
namespace fabric {

const IToken* getTokenService();
const IPath* getPathService();

}  // namespace fabric
}  // namespace omni
