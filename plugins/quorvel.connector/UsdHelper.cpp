#include <quorvel/connector/UsdHelper.h>

#include <cstdlib>
#include <cstring>

#include <quorvel/connector/Logging.h>

namespace QuorvelOmniverseConnector {

namespace {

// The attribute's value as T, or T(0) when there is none or it holds another type, so a
// mistyped command never fires.
template <typename T>
T readWorldPrimValue(UsdStageRefPtr stage, const std::string& name, UsdAttribute& attribute) {
    VtValue value;
    if (!UsdHelper::getWorldPrimAttrValue(stage, name, attribute, value) || !value.IsHolding<T>()) {
        return T(0);
    }
    return value.UncheckedGet<T>();
}

// Reads the attribute's value as T and resets it to T(0); a value of another type reads as 0 and
// is left alone.
template <typename T>
T consumeWorldPrimValue(UsdStageRefPtr stage, const std::string& name) {
    UsdAttribute attribute;
    VtValue value;
    if (!UsdHelper::getWorldPrimAttrValue(stage, name, attribute, value) || !value.IsHolding<T>()) {
        return T(0);
    }
    const T result = value.UncheckedGet<T>();
    attribute.Set(T(0), UsdTimeCode::Default());
    return result;
}

// A speed is authored as a float or as a double (both are usual for a number typed in by hand):
// read either, as the float that is sent; `isDouble` tells which to write back. 0 otherwise.
float readWorldPrimSpeed(UsdStageRefPtr stage, const std::string& name, UsdAttribute& attribute,
                         bool& isDouble) {
    VtValue value;
    isDouble = false;
    if (!UsdHelper::getWorldPrimAttrValue(stage, name, attribute, value)) {
        return 0.0f;
    }
    if (value.IsHolding<float>()) {
        return value.UncheckedGet<float>();
    }
    if (value.IsHolding<double>()) {
        isDouble = true;
        return static_cast<float>(value.UncheckedGet<double>());
    }
    return 0.0f;
}

void resetWorldPrimSpeed(UsdAttribute& attribute, bool isDouble) {
    if (isDouble) {
        attribute.Set(0.0, UsdTimeCode::Default());
    } else {
        attribute.Set(0.0f, UsdTimeCode::Default());
    }
}

}  // namespace

bool UsdHelper::isPrimPathText(std::string_view path) {
    // The characters of property, variant, relational and target syntax, and empty or relative
    // segments, are refused before the path parser sees the text.
    if (path.size() < 2 || path.front() != '/' || path.back() == '/' ||
        path.find_first_of(".:{}[]<>") != std::string_view::npos ||
        path.find("//") != std::string_view::npos) {
        return false;
    }
    const std::string text(path);
    if (!SdfPath::IsValidPathString(text)) {
        return false;
    }
    const SdfPath parsed(text);
    return parsed.IsAbsolutePath() && parsed.IsPrimPath() && !parsed.IsAbsoluteRootPath();
}

std::vector<std::string> UsdHelper::missingAncestors(const UsdStageRefPtr& stage,
                                                     const std::string& path) {
    std::vector<std::string> missing;
    if (!stage || !isPrimPathText(path)) {
        return missing;
    }
    for (SdfPath ancestor = SdfPath(path).GetParentPath();
         ancestor.IsPrimPath() && !stage->GetPrimAtPath(ancestor).IsValid();
         ancestor = ancestor.GetParentPath()) {
        missing.insert(missing.begin(), ancestor.GetString());
    }
    return missing;
}

UsdHelper::Presence UsdHelper::presence(const UsdStageRefPtr& stage, const std::string& path) {
    if (!stage || path.empty() || !SdfPath::IsValidPathString(path)) {
        return Presence::Gone;
    }
    SdfPath current(path);
    if (stage->GetPrimAtPath(current).IsValid()) {
        return Presence::OnStage;
    }
    // Below an inactive prim nothing is on the stage, while that prim itself still is: the
    // nearest ancestor on the stage tells a hidden prim from a missing one.
    while (current.IsPrimPath()) {
        current = current.GetParentPath();
        const pxr::UsdPrim ancestor = stage->GetPrimAtPath(current);
        if (ancestor.IsValid()) {
            return ancestor.IsActive() ? Presence::Gone : Presence::Hidden;
        }
    }
    return Presence::Gone;
}

namespace {

// Checked first: an ill-formed path would warn on every attempt, and an override below an
// inactive prim leaves a bare, active spec behind that shows up once the ancestor is active.
bool allocatable(const UsdStageRefPtr& stage, const std::string& path) {
    return SdfPath::IsValidPathString(path) && SdfPath(path).IsAbsolutePath() &&
           UsdHelper::presence(stage, path) != UsdHelper::Presence::Hidden;
}

// One of the references at random: a pool's prims show its assets in turn.
size_t pickReference(const std::vector<SdfReference>& refs) {
    return static_cast<size_t>(std::rand() % static_cast<int>(refs.size()));
}

// A pool prim's opinions, authored through the stage: one of the references, a "visibility"
// token, inactive.
void authorPoolPrim(pxr::UsdPrim& prim, std::vector<SdfReference>& refs) {
    // An enabled pool of a population without assets still hands out prims; they show nothing
    // rather than dividing by an empty reference count.
    if (refs.empty()) {
        prim.GetReferences().ClearReferences();
    } else {
        prim.GetReferences().SetReferences({refs[pickReference(refs)]});
    }
    const TfToken visibility("visibility");
    if (!prim.GetAttribute(visibility).IsValid()) {
        prim.CreateAttribute(visibility, SdfValueTypeNames->Token, true, SdfVariabilityVarying);
    }
    prim.SetActive(false);
}

// Per reference, whether the prim it names shows a "visibility" attribute (a geometry prim's
// schema has one), which a prim referencing it then shows too.
std::vector<bool> referencedVisibility(const UsdStageRefPtr& stage,
                                       const std::vector<SdfReference>& refs) {
    std::vector<bool> shown(refs.size());
    for (size_t i = 0; i < refs.size(); ++i) {
        if (refs[i].GetAssetPath().empty() && !refs[i].GetPrimPath().IsEmpty()) {
            const pxr::UsdPrim target = stage->GetPrimAtPath(refs[i].GetPrimPath());
            shown[i] = target && target.GetAttribute(TfToken("visibility")).IsValid();
        }
    }
    return shown;
}

// The opinions authorPoolPrim gives, on a new prim spec of the edit target's layer, as the
// stage would compose them: the attribute is made only where the reference brings none.
bool authorPoolPrimSpec(const SdfLayerHandle& layer, const SdfPath& specPath,
                        const std::vector<SdfReference>& refs,
                        const std::vector<bool>& referencedVisible) {
    const SdfPrimSpecHandle spec = SdfCreatePrimInLayer(layer, specPath);
    if (!spec) {
        return false;
    }
    bool visible = false;
    if (!refs.empty()) {
        const size_t chosen = pickReference(refs);
        spec->GetReferenceList().GetExplicitItems() = {refs[chosen]};
        visible = referencedVisible[chosen];
    }
    if (!visible) {
        SdfAttributeSpec::New(spec, "visibility", SdfValueTypeNames->Token, SdfVariabilityVarying,
                              true);
    }
    spec->SetActive(false);
    return true;
}

}  // namespace

pxr::UsdPrim UsdHelper::allocatePrim(UsdStageRefPtr stage, std::string& path,
                                     std::vector<SdfReference>& refs, bool /*instanceable*/) {
    if (!stage) {
        QV_LOG("error") << "No stage to make a prim at " << path;
        return pxr::UsdPrim();
    }
    return allocatePrims(stage, {path}, refs).front();
}

std::vector<pxr::UsdPrim> UsdHelper::allocatePrims(UsdStageRefPtr stage,
                                                   const std::vector<std::string>& paths,
                                                   std::vector<SdfReference>& refs) {
    std::vector<pxr::UsdPrim> prims(paths.size());
    if (!stage) {
        QV_LOG("error") << "No stage to make " << paths.size() << " pool prims on";
        return prims;
    }
    std::vector<bool> wanted(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        wanted[i] = allocatable(stage, paths[i]);
    }
    // Authored on the edit target layer's specs in one change block: the stage then recomposes
    // the session root's children once for the batch, where prims made and changed through the
    // stage cost a recomposition each, which grows with the pool.
    const UsdEditTarget& target = stage->GetEditTarget();
    const SdfLayerHandle layer = target.GetLayer();
    std::vector<size_t> throughStage;  // prims the layer has a spec for already, or no layer
    const std::vector<bool> referencedVisible = referencedVisibility(stage, refs);
    {
        SdfChangeBlock block;
        for (size_t i = 0; i < paths.size(); ++i) {
            if (!wanted[i]) {
                continue;
            }
            const SdfPath specPath = layer ? target.MapToSpecPath(SdfPath(paths[i])) : SdfPath();
            if (specPath.IsEmpty() || layer->GetPrimAtPath(specPath) ||
                !authorPoolPrimSpec(layer, specPath, refs, referencedVisible)) {
                throughStage.push_back(i);
            }
        }
    }
    // A spec that is there already keeps its other opinions, and may have a "visibility" of its
    // own: such prims (none, as a rule) take ours through the stage.
    for (const size_t i : throughStage) {
        pxr::UsdPrim prim = stage->OverridePrim(SdfPath(paths[i]));
        if (prim) {
            authorPoolPrim(prim, refs);
        }
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        if (wanted[i]) {
            prims[i] = stage->GetPrimAtPath(SdfPath(paths[i]));
        }
    }
    return prims;
}

std::vector<SdfReference> UsdHelper::prepareCache(UsdStageRefPtr stage,
                                                  const std::vector<std::string>& assets,
                                                  bool /*instanceable*/, int& counter) {
    std::vector<SdfReference> refs;
    for (const std::string& asset : assets) {
        if (asset == "cube" || asset == "circle") {
            // The built-in shape prim at the stage root: USD refuses a reference whose prim path
            // is relative ("cube"), so the name is anchored at "/".
            refs.emplace_back(std::string(),
                              SdfPath::AbsoluteRootPath().AppendChild(TfToken(asset)));
            continue;
        }
        if (!stage) {
            QV_LOG("error") << "No stage to make the prototype of " << asset;
            continue;
        }
        ++counter;
        const SdfPath path(poolPrimPrefix + std::to_string(counter));
        pxr::UsdPrim prototype = stage->OverridePrim(path);
        prototype.GetReferences().SetReferences({SdfReference(asset)});
        prototype.SetActive(false);
        refs.emplace_back(std::string(), path);
    }
    return refs;
}

bool UsdHelper::getWorldPrimAttrValue(UsdStageRefPtr stage, const std::string& name,
                                      UsdAttribute& attribute, VtValue& value) {
    if (!stage) {
        return false;
    }
    const pxr::UsdPrim world = stage->GetPrimAtPath(SdfPath(worldPrimPath));
    if (!world.IsValid()) {
        return false;
    }
    attribute = world.GetAttribute(TfToken(name));
    if (!attribute.IsValid()) {
        return false;
    }
    return attribute.Get(&value, UsdTimeCode::Default());
}

int UsdHelper::peekWorldPrimAttrValueInt(UsdStageRefPtr stage, const std::string& name) {
    UsdAttribute attribute;
    return readWorldPrimValue<int>(stage, name, attribute);
}

float UsdHelper::peekWorldPrimAttrValueFloat(UsdStageRefPtr stage, const std::string& name) {
    UsdAttribute attribute;
    bool isDouble = false;
    return readWorldPrimSpeed(stage, name, attribute, isDouble);
}

void UsdHelper::resetWorldPrimAttrValueInt(UsdStageRefPtr stage, const std::string& name) {
    UsdAttribute attribute;
    if (readWorldPrimValue<int>(stage, name, attribute) != 0) {
        attribute.Set(0, UsdTimeCode::Default());
    }
}

void UsdHelper::resetWorldPrimAttrValueFloat(UsdStageRefPtr stage, const std::string& name,
                                             float expected) {
    UsdAttribute attribute;
    bool isDouble = false;
    const float current = readWorldPrimSpeed(stage, name, attribute, isDouble);
    // Bit for bit, so a NaN that was sent is reset too, and any other value set since stays.
    if (current != 0.0f && std::memcmp(&current, &expected, sizeof current) == 0) {
        resetWorldPrimSpeed(attribute, isDouble);
    }
}

int UsdHelper::getWorldPrimAttrValueInt(UsdStageRefPtr stage, const std::string& name) {
    return consumeWorldPrimValue<int>(stage, name);
}

float UsdHelper::getWorldPrimAttrValueFloat(UsdStageRefPtr stage, const std::string& name) {
    UsdAttribute attribute;
    bool isDouble = false;
    const float speed = readWorldPrimSpeed(stage, name, attribute, isDouble);
    if (attribute.IsValid() && speed != 0.0f) {
        resetWorldPrimSpeed(attribute, isDouble);
    }
    return speed;
}

}  // namespace QuorvelOmniverseConnector
