/*
 * Implements UsdPrim, UsdAttribute, UsdReferences and UsdVariantSet(s) as light handles over one
 * shared Usd_PrimData record. Their getters and setters read or write that record's fields
 * directly, with no composition step in between. A handle holds the prim data plus, where needed,
 * a name, and validity is worked out again on each call from IsReachable and a lookup by name. So
 * handles made before an edit see it, and handles whose target was removed turn invalid. Refused
 * edits return false or an empty handle, some after a message on stderr, and leave the record
 * unchanged.
 */
#include <pxr/usd/usd/prim.h>

#include <pxr/usd/usd/attribute.h>
#include <pxr/usd/usd/references.h>
#include <pxr/usd/usd/variantSets.h>

#include <algorithm>
#include <cstdio>

#include "primData.h"

PXR_NAMESPACE_OPEN_SCOPE

bool UsdPrim::IsValid() const {
    // The shared data keeps the record alive after it leaves the stage; IsReachable decides
    // whether it still counts as part of it.
    return _data && _data->IsReachable();
}

const SdfPath& UsdPrim::GetPath() const {
    // Needs only the data, not validity: an unreachable prim still reports its path, and a null
    // handle gives the shared empty path.
    return _data ? _data->path : SdfPath::EmptyPath();
}

TfToken UsdPrim::GetName() const {
    return _data ? _data->name : TfToken();
}

bool UsdPrim::IsPseudoRoot() const {
    return _data && _data->isPseudoRoot;
}

UsdPrim UsdPrim::GetParent() const {
    if (!IsValid() || !_data->parent) {
        return UsdPrim();
    }
    // parent is a raw pointer; shared_from_this turns it back into an owning handle for the
    // returned prim.
    return UsdPrim(_data->parent->shared_from_this());
}

std::vector<UsdPrim> UsdPrim::GetChildren() const {
    std::vector<UsdPrim> children;
    for (const UsdPrim& child : GetAllChildren()) {
        // Keeps only active children whose specifier is def; a child with any other specifier
        // still shows up in GetAllChildren.
        if (child._data->active && child._data->specifier == SdfSpecifierDef) {
            children.push_back(child);
        }
    }
    return children;
}

std::vector<UsdPrim> UsdPrim::GetAllChildren() const {
    std::vector<UsdPrim> children;
    // An inactive prim reports no children at all, so deactivating a prim hides its whole subtree
    // from child traversal.
    if (!IsValid() || !_data->active) {
        return children;
    }
    for (const Usd_PrimDataHandle& child : _data->children) {
        children.push_back(UsdPrim(child));
    }
    return children;
}

TfToken UsdPrim::GetTypeName() const {
    return _data ? _data->typeName : TfToken();
}

bool UsdPrim::SetTypeName(const TfToken& typeName) const {
    // The pseudo-root refuses type and specifier edits. This setter and SetSpecifier change only
    // the field and do not tick the clock, unlike SetActive.
    if (!IsValid() || _data->isPseudoRoot) {
        return false;
    }
    _data->typeName = typeName;
    return true;
}

SdfSpecifier UsdPrim::GetSpecifier() const {
    return _data ? _data->specifier : SdfSpecifierOver;
}

bool UsdPrim::SetSpecifier(SdfSpecifier specifier) const {
    if (!IsValid() || _data->isPseudoRoot) {
        return false;
    }
    _data->specifier = specifier;
    return true;
}

bool UsdPrim::IsDefined() const {
    if (!IsValid()) {
        return false;
    }
    // Walks from this prim up to, but not including, the pseudo-root. Any over on the way makes
    // the prim undefined: a def /a/b under an over /a gives false.
    for (const Usd_PrimData* p = _data.get(); p && !p->isPseudoRoot; p = p->parent) {
        if (p->specifier == SdfSpecifierOver) {
            return false;
        }
    }
    return true;
}

bool UsdPrim::SetActive(bool active) const {
    if (!IsValid() || _data->isPseudoRoot) {
        return false;
    }
    _data->active = active;
    _data->activeAuthored = true;
    // The clock is ticked only after both fields are written, as in SdfPrimSpec::SetActive.
    _data->clock->Tick();
    return true;
}

bool UsdPrim::IsActive() const {
    return IsValid() && _data->active;
}

bool UsdPrim::HasAuthoredActive() const {
    return IsValid() && _data->activeAuthored;
}

bool UsdPrim::ClearActive() const {
    if (!IsValid()) {
        return false;
    }
    // Clearing restores active as the fallback and drops the authored flag, so HasAuthoredActive
    // turns false and GetMetadata("active") reports nothing.
    _data->active = true;
    _data->activeAuthored = false;
    _data->clock->Tick();
    return true;
}

UsdAttribute UsdPrim::CreateAttribute(const TfToken& name, const SdfValueTypeName& typeName,
                                      bool custom, SdfVariability variability) const {
    if (!IsValid() || _data->isPseudoRoot) {
        std::fprintf(stderr, "Error: Cannot create attribute '%s' on an invalid prim <%s>\n",
                     name.GetText(), GetPath().GetText());
        return UsdAttribute();
    }
    // Namespaced names such as "primvars:color" are allowed as long as each colon-separated piece
    // is an identifier; a null type name is refused.
    if (!SdfPath::IsValidNamespacedIdentifier(name.GetString()) || !typeName) {
        std::fprintf(stderr, "Error: Cannot create attribute '%s' of type '%s' on <%s>\n",
                     name.GetText(), typeName.GetAsToken().GetText(), GetPath().GetText());
        return UsdAttribute();
    }
    // An existing attribute is returned as it is, with its own type, as the real library does:
    // callers that care compare GetTypeName(), and a value of the other type is then refused.
    if (_data->FindAttribute(name)) {
        return UsdAttribute(_data, name);
    }
    Usd_AttributeSpec authored;
    authored.name = name;
    authored.typeName = typeName;
    authored.custom = custom;
    authored.variability = variability;
    _data->attributes.push_back(std::move(authored));
    return UsdAttribute(_data, name);
}

UsdAttribute UsdPrim::GetAttribute(const TfToken& name) const {
    // Returns a handle even when no such attribute exists. UsdAttribute::IsValid checks by name on
    // each call, so the handle becomes valid once the attribute is created.
    return UsdAttribute(_data, name);
}

bool UsdPrim::HasAttribute(const TfToken& name) const {
    return IsValid() && _data->FindAttribute(name) != nullptr;
}

std::vector<UsdAttribute> UsdPrim::GetAttributes() const {
    std::vector<UsdAttribute> result;
    if (IsValid()) {
        for (const Usd_AttributeSpec& authored : _data->attributes) {
            result.emplace_back(_data, authored.name);
        }
    }
    return result;
}

std::vector<UsdAttribute> UsdPrim::GetAuthoredAttributes() const {
    return GetAttributes();
}

bool UsdPrim::RemoveProperty(const TfToken& name) const {
    if (!IsValid()) {
        return false;
    }
    auto& attributes = _data->attributes;
    // Erases the first match only. Names stay unique because creating an attribute either reuses
    // or refuses an existing name.
    auto it =
        std::find_if(attributes.begin(), attributes.end(),
                     [&](const Usd_AttributeSpec& authored) { return authored.name == name; });
    if (it == attributes.end()) {
        return false;
    }
    attributes.erase(it);
    return true;
}

bool UsdPrim::HasVariantSets() const {
    return IsValid() && !_data->variantSets.empty();
}

bool UsdPrim::GetMetadata(const TfToken& key, VtValue* value) const {
    if (!value || !IsValid()) {
        return false;
    }
    // Only these three keys are answered, and each only when authored. Any other key, or an
    // unauthored one, returns false and leaves *value as it was.
    if (key == "active" && _data->activeAuthored) {
        *value = VtValue(_data->active);
    } else if (key == "references" && _data->references.HasKeys()) {
        *value = VtValue(_data->references);
    } else if (key == "variantSelection" && !_data->variantSelections.empty()) {
        *value = VtValue(SdfVariantSelectionMap(_data->variantSelections.begin(),
                                                _data->variantSelections.end()));
    } else {
        return false;
    }
    return true;
}

UsdReferences UsdPrim::GetReferences() const {
    return UsdReferences(_data);
}

UsdVariantSets UsdPrim::GetVariantSets() const {
    return UsdVariantSets(_data);
}

UsdVariantSet UsdPrim::GetVariantSet(const std::string& setName) const {
    return UsdVariantSet(_data, setName);
}

// ---- UsdAttribute ----

bool UsdAttribute::IsValid() const {
    // Checked by name on every call, so removing the attribute or the prim makes existing handles
    // invalid without any bookkeeping.
    return _prim && _prim->IsReachable() && _prim->FindAttribute(_name) != nullptr;
}

SdfPath UsdAttribute::GetPrimPath() const {
    return _prim ? _prim->path : SdfPath();
}

SdfPath UsdAttribute::GetPath() const {
    // Property paths are not prim paths; build the text without validation.
    return _prim ? SdfPath(_prim->path) : SdfPath();
}

SdfValueTypeName UsdAttribute::GetTypeName() const {
    // Each getter finds the spec again by name; an invalid handle falls back to an empty type
    // name.
    Usd_AttributeSpec* authored = IsValid() ? _prim->FindAttribute(_name) : nullptr;
    return authored ? authored->typeName : SdfValueTypeName();
}

SdfVariability UsdAttribute::GetVariability() const {
    Usd_AttributeSpec* authored = IsValid() ? _prim->FindAttribute(_name) : nullptr;
    // An invalid handle reports varying.
    return authored ? authored->variability : SdfVariabilityVarying;
}

bool UsdAttribute::IsCustom() const {
    Usd_AttributeSpec* authored = IsValid() ? _prim->FindAttribute(_name) : nullptr;
    return authored && authored->custom;
}

bool UsdAttribute::HasAuthoredValue() const {
    Usd_AttributeSpec* authored = IsValid() ? _prim->FindAttribute(_name) : nullptr;
    return authored && !authored->value.IsEmpty();
}

bool UsdAttribute::Get(VtValue* value, UsdTimeCode) const {
    Usd_AttributeSpec* authored = IsValid() ? _prim->FindAttribute(_name) : nullptr;
    if (!value || !authored || authored->value.IsEmpty()) {
        return false;
    }
    *value = authored->value;
    return true;
}

bool UsdAttribute::Set(const VtValue& value, UsdTimeCode time) const {
    Usd_AttributeSpec* authored = IsValid() ? _prim->FindAttribute(_name) : nullptr;
    if (!authored) {
        std::fprintf(stderr, "Error: Cannot set attribute '%s' on <%s>: no such attribute\n",
                     _name.GetText(), _prim ? _prim->path.GetText() : "");
        return false;
    }
    // Only default-time values are stored; a time sample is refused with an error and the value
    // stays unchanged.
    if (!time.IsDefault()) {
        std::fprintf(stderr, "Error: Cannot set <%s.%s> at time %g: only default values are kept\n",
                     _prim->path.GetText(), _name.GetText(), time.GetValue());
        return false;
    }
    // An empty value clears the stored one instead of being type-checked, so HasAuthoredValue
    // turns false.
    if (value.IsEmpty()) {
        authored->value = VtValue();
        return true;
    }
    // The value must be of the attribute's declared type as IsValueOfType judges it; a mismatch
    // leaves the old value in place.
    if (!authored->typeName.IsValueOfType(value)) {
        std::fprintf(stderr, "Error: Type mismatch for <%s.%s>: expected '%s', got '%s'\n",
                     _prim->path.GetText(), _name.GetText(),
                     authored->typeName.GetAsToken().GetText(), value.GetTypeid().name());
        return false;
    }
    authored->value = value;
    return true;
}

bool UsdAttribute::Clear() const {
    // Clears through Set's empty-value branch, so it goes through the same checks on the attribute
    // and the time.
    return Set(VtValue());
}

void UsdAttribute::_ReportGetMismatch(const std::type_info& requested) const {
    // GetTypeName is empty for an invalid handle, so the message then shows an empty declared
    // type.
    std::fprintf(stderr, "Error: Type mismatch reading <%s.%s> of type '%s' as '%s'\n",
                 _prim ? _prim->path.GetText() : "", _name.GetText(),
                 GetTypeName().GetAsToken().GetText(), requested.name());
}

// ---- UsdReferences ----

namespace {
// Like the real library, an internal reference names its target by an absolute prim path (or
// none, for the default prim); a relative one ("cube") is refused and nothing is authored.
bool isValidReference(const SdfReference& reference) {
    const SdfPath& target = reference.GetPrimPath();
    return target.IsEmpty() || (target.IsAbsolutePath() && target.IsPrimPath());
}
}  // namespace

bool UsdReferences::SetReferences(const std::vector<SdfReference>& references) const {
    // Every item is checked before anything is written, so one relative path such as "cube" leaves
    // the existing list as it was. The pseudo-root is refused too.
    if (!_prim || !_prim->IsReachable() || _prim->isPseudoRoot ||
        !std::all_of(references.begin(), references.end(), isValidReference)) {
        return false;
    }
    _prim->references.SetExplicitItems(references);
    return true;
}

bool UsdReferences::AddReference(const SdfReference& reference) const {
    if (!_prim || !_prim->IsReachable() || _prim->isPseudoRoot || !isValidReference(reference)) {
        return false;
    }
    SdfReferenceListOp& list = _prim->references;
    // Appends to the applied list and writes it back in the same mode: an explicit list stays
    // explicit, and otherwise the result becomes the prepended list, so prepended [A] plus B gives
    // prepended [A, B].
    std::vector<SdfReference> items = list.GetAppliedItems();
    items.push_back(reference);
    if (list.IsExplicit()) {
        list.SetExplicitItems(items);
    } else {
        list.SetPrependedItems(items);
    }
    return true;
}

bool UsdReferences::ClearReferences() const {
    if (!_prim || !_prim->IsReachable()) {
        return false;
    }
    // After Clear the list op has no keys, so GetMetadata("references") reports nothing.
    _prim->references.Clear();
    return true;
}

// ---- UsdVariantSet(s) ----

namespace {
// Linear search by name; null when the prim has no set of that name.
Usd_VariantSetSpec* findSet(Usd_PrimData& prim, const std::string& name) {
    for (Usd_VariantSetSpec& set : prim.variantSets) {
        if (set.name == name) {
            return &set;
        }
    }
    return nullptr;
}
}  // namespace

bool UsdVariantSet::IsValid() const {
    return _prim && _prim->IsReachable() && !_prim->isPseudoRoot;
}

bool UsdVariantSet::AddVariant(const std::string& variantName) {
    if (!IsValid() || !SdfPath::IsValidIdentifier(variantName)) {
        return false;
    }
    Usd_VariantSetSpec* set = findSet(*_prim, _name);
    // Adding a variant creates its set on demand, so AddVariantSet need not be called first.
    if (!set) {
        _prim->variantSets.push_back(Usd_VariantSetSpec{_name, {}});
        set = &_prim->variantSets.back();
    }
    // A repeated variant name is stored once, and the call still returns true.
    if (std::find(set->variants.begin(), set->variants.end(), variantName) == set->variants.end()) {
        set->variants.push_back(variantName);
    }
    return true;
}

std::vector<std::string> UsdVariantSet::GetVariantNames() const {
    Usd_VariantSetSpec* set = IsValid() ? findSet(*_prim, _name) : nullptr;
    return set ? set->variants : std::vector<std::string>();
}

bool UsdVariantSet::HasAuthoredVariant(const std::string& variantName) const {
    const auto names = GetVariantNames();
    return std::find(names.begin(), names.end(), variantName) != names.end();
}

std::string UsdVariantSet::GetVariantSelection() const {
    if (!IsValid()) {
        return std::string();
    }
    // The selection composition applied: none for a set the prim does not have, even when one
    // is authored.
    auto it = _prim->variantSelections.find(_name);
    // A selection can be stored for a set the prim lacks, because SetVariantSelection does not
    // require the set; it is reported only once the set exists.
    if (it == _prim->variantSelections.end() || !findSet(*_prim, _name)) {
        return std::string();
    }
    return it->second;
}

bool UsdVariantSet::SetVariantSelection(const std::string& variantName) {
    // Checks the set's name, not the variant's, and does not require the set to exist yet.
    if (!IsValid() || !SdfPath::IsValidIdentifier(_name)) {
        return false;
    }
    // An empty name clears the selection rather than authoring an empty one.
    if (variantName.empty()) {
        _prim->variantSelections.erase(_name);
    } else {
        _prim->variantSelections[_name] = variantName;
    }
    return true;
}

bool UsdVariantSet::ClearVariantSelection() {
    if (!IsValid()) {
        return false;
    }
    _prim->variantSelections.erase(_name);
    return true;
}

UsdVariantSet UsdVariantSets::AddVariantSet(const std::string& setName) {
    UsdVariantSet set(_prim, setName);
    // The handle is returned whether or not a set was added; an existing set of that name is not
    // duplicated.
    if (set.IsValid() && SdfPath::IsValidIdentifier(setName) && !findSet(*_prim, setName)) {
        _prim->variantSets.push_back(Usd_VariantSetSpec{setName, {}});
    }
    return set;
}

std::vector<std::string> UsdVariantSets::GetNames() const {
    std::vector<std::string> names;
    if (_prim && _prim->IsReachable()) {
        // Names come out in the order the sets were added.
        for (const Usd_VariantSetSpec& set : _prim->variantSets) {
            names.push_back(set.name);
        }
    }
    return names;
}

bool UsdVariantSets::HasVariantSet(const std::string& setName) const {
    return _prim && _prim->IsReachable() && findSet(*_prim, setName) != nullptr;
}

PXR_NAMESPACE_CLOSE_SCOPE
