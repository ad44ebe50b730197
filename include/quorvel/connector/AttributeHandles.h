// AttributeHandles: a prim's attributes as they were last written, so that an element writing the
// same few every frame does not look each up by name. Application thread only; used while valid.
#pragma once

#include <quorvel/connector/UsdrtInclude.h>

namespace QuorvelOmniverseConnector {

struct AttributeHandles {
    // The world matrix "position" writes; see TypedValueWriter::writePosition.
    usdrt::UsdAttribute worldMatrix = usdrt::UsdAttribute();
    // The attribute named `name`, the last other one written.
    usdrt::TfToken name = usdrt::TfToken();
    usdrt::UsdAttribute attribute = usdrt::UsdAttribute();
};

}  // namespace QuorvelOmniverseConnector
