// carb/ClientUtils.h as documented: CARB_GLOBALS for applications and the helper that fills the
// module's framework pointer.
#include <carb/ClientUtils.h>

#include <type_traits>

CARB_GLOBALS("contract.client")

static_assert(
    std::is_same_v<decltype(carb::acquireFrameworkAndRegisterBuiltins()), carb::Framework*>);
static_assert(
    std::is_same_v<decltype(carb::acquireFrameworkAndRegisterBuiltins(nullptr)), carb::Framework*>);
