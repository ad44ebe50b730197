// The Fabric stage ids come with omni/fabric/IFabric.h; omni/fabric/UsdStageId.h is no header of
// the platform.
#ifdef QV_FORGIVING
#include <omni/fabric/UsdStageId.h>
#else
#include <omni/fabric/IFabric.h>
#endif

omni::fabric::UsdStageId stageId() {
    return omni::fabric::UsdStageId(1);
}
