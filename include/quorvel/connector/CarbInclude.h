// CarbInclude: the one project header that reaches the plugin framework (platform/carb); change
// only this to build against another framework. Header only; nothing here runs or fails.
#pragma once

#include <carb/Framework.h>
#include <carb/OmniCore.h>
#include <carb/Types.h>
#include <carb/logging/ILogging.h>
