// quorvel-usd-check: opens a baked .usda layer with the USD library and prints, as JSON, what the
// bake tests compare: the layer's time metadata, every authored attribute's time samples, and
// each transformed prim's world matrix computed by UsdGeom at each of its sample times, and what a
// viewer draws: every gprim a default traversal finds (instance proxies included) with its world
// matrix at the first and at the last time code.
//   quorvel-usd-check FILE.usda
// Exit 1 when the file cannot be opened. Built only against the real USD library.

#include <pxr/base/gf/matrix4d.h>
#include <pxr/base/tf/stringUtils.h>
#include <pxr/base/vt/value.h>
#include <pxr/usd/sdf/layer.h>
#include <pxr/usd/sdf/types.h>
#include <pxr/usd/usd/attribute.h>
#include <pxr/usd/usd/primRange.h>
#include <pxr/usd/usd/stage.h>
#include <pxr/usd/usd/variantSets.h>
#include <pxr/usd/usdGeom/gprim.h>
#include <pxr/usd/usdGeom/xformCache.h>
#include <pxr/usd/usdGeom/xformable.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

PXR_NAMESPACE_USING_DIRECTIVE

namespace {

std::string json(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string valueText(const VtValue& value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: quorvel-usd-check FILE.usda" << std::endl;
        return 2;
    }
    const SdfLayerRefPtr layer = SdfLayer::FindOrOpen(argv[1]);
    if (!layer) {
        std::cerr << "quorvel-usd-check: USD cannot open " << argv[1] << std::endl;
        return 1;
    }
    const UsdStageRefPtr stage = UsdStage::Open(layer);
    if (!stage) {
        std::cerr << "quorvel-usd-check: USD cannot make a stage of " << argv[1] << std::endl;
        return 1;
    }
    std::cout << "{\"metadata\": {\"startTimeCode\": " << stage->GetStartTimeCode()
              << ", \"endTimeCode\": " << stage->GetEndTimeCode()
              << ", \"timeCodesPerSecond\": " << stage->GetTimeCodesPerSecond()
              << "}, \"prims\": {";
    bool firstPrim = true;
    for (const UsdPrim& prim : stage->TraverseAll()) {
        std::cout << (firstPrim ? "" : ", ") << json(prim.GetPath().GetString()) << ": {";
        firstPrim = false;
        std::cout << "\"attributes\": {";
        bool firstAttribute = true;
        for (const UsdAttribute& attribute : prim.GetAuthoredAttributes()) {
            std::vector<double> times;
            attribute.GetTimeSamples(&times);
            if (times.empty()) {
                continue;
            }
            std::cout << (firstAttribute ? "" : ", ") << json(attribute.GetName().GetString())
                      << ": {";
            firstAttribute = false;
            for (size_t i = 0; i < times.size(); ++i) {
                VtValue value;
                attribute.Get(&value, times[i]);
                std::cout << (i ? ", " : "") << json(TfStringify(times[i])) << ": "
                          << json(valueText(value));
            }
            std::cout << "}";
        }
        std::cout << "}";
        const UsdGeomXformable xformable(prim);
        std::vector<double> times;
        if (xformable && xformable.GetTimeSamples(&times) && !times.empty()) {
            std::cout << ", \"world\": {";
            for (size_t i = 0; i < times.size(); ++i) {
                const GfMatrix4d world = xformable.ComputeLocalToWorldTransform(times[i]);
                std::cout << (i ? ", " : "") << json(TfStringify(times[i])) << ": "
                          << json(valueText(VtValue(world)));
            }
            std::cout << "}";
        }
        const SdfVariantSelectionMap selections = prim.GetVariantSets().GetAllVariantSelections();
        if (!selections.empty()) {
            std::cout << ", \"variants\": {";
            bool firstSet = true;
            for (const auto& [set, selection] : selections) {
                std::cout << (firstSet ? "" : ", ") << json(set) << ": " << json(selection);
                firstSet = false;
            }
            std::cout << "}";
        }
        std::cout << "}";
    }
    std::cout << "}, \"drawable\": {";
    // What a viewer draws: the default traversal (active, loaded, defined, not abstract) into
    // instances too, keeping gprims.
    const double first = stage->GetStartTimeCode();
    const double last = stage->GetEndTimeCode();
    UsdGeomXformCache firstCache(first);
    UsdGeomXformCache lastCache(last);
    bool firstDrawable = true;
    for (const UsdPrim& prim :
         UsdPrimRange::Stage(stage, UsdTraverseInstanceProxies(UsdPrimDefaultPredicate))) {
        if (!prim.IsA<UsdGeomGprim>()) {
            continue;
        }
        std::cout << (firstDrawable ? "" : ", ") << json(prim.GetPath().GetString())
                  << ": {\"type\": " << json(prim.GetTypeName().GetString()) << ", \"first\": "
                  << json(valueText(VtValue(firstCache.GetLocalToWorldTransform(prim))))
                  << ", \"last\": "
                  << json(valueText(VtValue(lastCache.GetLocalToWorldTransform(prim)))) << "}";
        firstDrawable = false;
    }
    std::cout << "}}" << std::endl;
    return 0;
}
