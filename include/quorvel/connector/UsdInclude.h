// The connector's one way into the USD stage library: change this header to build against
// another USD. Declarations only; brings the pxr names into the connector's namespace.
#pragma once

#include <pxr/base/gf/half.h>
#include <pxr/base/gf/matrix.h>
#include <pxr/base/gf/quat.h>
#include <pxr/base/gf/vec.h>
#include <pxr/base/tf/token.h>
#include <pxr/base/vt/value.h>
#include <pxr/pxr.h>
#include <pxr/usd/sdf/path.h>
#include <pxr/usd/sdf/reference.h>
#include <pxr/usd/sdf/types.h>
#include <pxr/usd/sdf/valueTypeName.h>
#include <pxr/usd/usd/attribute.h>
#include <pxr/usd/usd/prim.h>
#include <pxr/usd/usd/stage.h>
#include <pxr/usd/usd/stageCache.h>
#include <pxr/usd/usd/timeCode.h>
#include <pxr/usd/usdGeom/xform.h>
#include <pxr/usd/usdUtils/stageCache.h>

namespace QuorvelOmniverseConnector {
PXR_NAMESPACE_USING_DIRECTIVE
}  // namespace QuorvelOmniverseConnector
