// CARB_GLOBALS is the application's macro, from carb/ClientUtils.h; Framework.h alone lacks it.
#include <carb/Framework.h>
#ifndef QV_FORGIVING
#include <carb/ClientUtils.h>
#endif

CARB_GLOBALS("contract.application")
