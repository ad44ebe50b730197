// CarbInclude: the one project header that reaches the plugin framework (platform/carb); change
// only this to build against another framework. Header only; nothing here runs or fails.
#pragma once

#include <carb/BindingsUtils.h>
#include <carb/Framework.h>
#include <carb/Interface.h>
#include <carb/PluginUtils.h>
#include <carb/Types.h>
#include <carb/logging/ILogging.h>
#include <carb/logging/Log.h>
#include <omni/core/BuiltIn.h>
#include <omni/core/Omni.h>
