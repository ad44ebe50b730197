/*
 * Gives Sdf-style layer and spec handles over the stage's prim data. A layer lookup or a new prim
 * spec wraps the Usd_PrimData that the stage finds or authors, so each edit made through a spec
 * lands in the same record the UsdPrim API reads. Prim specs are made through the layer's stage,
 * and an attribute spec needs an existing prim spec as its owner.
 */
#include <pxr/usd/sdf/layerOpinions.h>
#include <pxr/usd/usd/stage.h>

#include <algorithm>
#include <cstdio>

#include "primData.h"

PXR_NAMESPACE_OPEN_SCOPE

SdfHandle<SdfPrimSpec> SdfLayer::GetPrimAtPath(const SdfPath& path) const {
    Usd_PrimDataHandle prim = _stage->_FindData(path);
    // A missing prim and the pseudo-root both give an empty handle, so nothing can be authored on
    // the root through a spec.
    if (!prim || prim->isPseudoRoot) {
        return SdfHandle<SdfPrimSpec>();
    }
    return SdfHandle<SdfPrimSpec>(std::make_shared<SdfPrimSpec>(std::move(prim)));
}

SdfPrimSpecHandle SdfCreatePrimInLayer(const SdfLayerHandle& layer, const SdfPath& primPath) {
    // A null layer has no stage to author on, so it gives an empty handle instead of a spec.
    if (!layer) {
        return SdfPrimSpecHandle();
    }
    // The stand-in stage is its root layer's opinions: a spec made there is a prim authored on it.
    Usd_PrimDataHandle prim = layer->_stage->_AuthorPrim(primPath, SdfSpecifierOver, false);
    return prim ? SdfPrimSpecHandle(std::make_shared<SdfPrimSpec>(std::move(prim)))
                : SdfPrimSpecHandle();
}

SdfPath SdfPrimSpec::GetPath() const {
    return _prim->path;
}

void SdfPrimSpec::SetActive(bool value) {
    _prim->active = value;
    _prim->activeAuthored = true;
    // Marks the opinion authored and ticks the prim's clock, the same steps UsdPrim::SetActive
    // takes, so both routes leave the record alike.
    _prim->clock->Tick();
}

SdfReferencesProxy::ListProxy& SdfReferencesProxy::ListProxy::operator=(
    const std::vector<SdfReference>& items) {
    // As the stage refuses them: an internal reference names an absolute prim path, or none.
    const bool valid = std::all_of(items.begin(), items.end(), [](const SdfReference& item) {
        const SdfPath& target = item.GetPrimPath();
        return target.IsEmpty() || (target.IsAbsolutePath() && target.IsPrimPath());
    });
    // All or nothing: one bad item, such as the relative path "cube", leaves the existing
    // references untouched, and the proxy is still returned.
    if (!valid) {
        std::fprintf(stderr, "Coding Error: a reference to a relative prim path was refused\n");
        return *this;
    }
    _prim->references.SetExplicitItems(items);
    return *this;
}

SdfAttributeSpecHandle SdfAttributeSpec::New(const SdfPrimSpecHandle& owner,
                                             const std::string& name,
                                             const SdfValueTypeName& typeName,
                                             SdfVariability variability, bool custom) {
    if (!owner || !typeName) {
        std::fprintf(stderr,
                     "Coding Error: cannot create attribute '%s' without an owner and a "
                     "type\n",
                     name.c_str());
        return SdfAttributeSpecHandle();
    }
    Usd_PrimData& prim = *owner->_prim;
    const TfToken token(name);
    // Unlike UsdPrim::CreateAttribute, which hands back an existing attribute, this refuses a
    // duplicate name and returns an empty handle.
    if (prim.FindAttribute(token)) {
        std::fprintf(stderr,
                     "Coding Error: cannot create attribute '%s' on <%s>: a property of that "
                     "name already exists\n",
                     name.c_str(), prim.path.GetText());
        return SdfAttributeSpecHandle();
    }
    Usd_AttributeSpec spec;
    spec.name = token;
    spec.typeName = typeName;
    spec.custom = custom;
    spec.variability = variability;
    // The new spec carries no value, so HasAuthoredValue stays false until UsdAttribute::Set
    // stores one.
    prim.attributes.push_back(std::move(spec));
    return SdfAttributeSpecHandle(std::shared_ptr<SdfAttributeSpec>(new SdfAttributeSpec(name)));
}

PXR_NAMESPACE_CLOSE_SCOPE
