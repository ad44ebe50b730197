#include <usdrt/scenegraph/usd/usd/stage.h>

#include <cstring>

#include <pxr/usd/usdUtils/stageCache.h>

#include "rtData.h"

namespace usdrt {

// ---- UsdStage ----

UsdStageRefPtr UsdStage::Attach(long int stageId) {
    pxr::UsdStageRefPtr stage =
        pxr::UsdUtilsStageCache::Get().Find(pxr::UsdStageCache::Id::FromLongInt(stageId));
    return std::make_shared<UsdStage>(std::move(stage), stageId);
}

UsdStage::UsdStage(pxr::UsdStageRefPtr stage, long int stageId)
    : _stage(std::move(stage)), _stageId(stageId) {}

UsdPrim UsdStage::GetPrimAtPath(const SdfPath& path, bool populateFromUsd) const {
    if (!_stage) {
        return UsdPrim();
    }
    pxr::UsdPrim prim = _stage->_GetPrimAtPathText(path._RawView());
    // The stage hands out an empty handle for anything it does not find.
    if (!prim._GetData() || (!populateFromUsd && !prim._GetRuntimeData())) {
        return UsdPrim();
    }
    return UsdPrim(std::move(prim), UsdPrim::Trusted{});
}

bool UsdStage::WriteToStage() const {
    if (!_stage) {
        return false;
    }
    for (const pxr::UsdPrim& prim : _stage->TraverseAll()) {
        auto* data = static_cast<Rt_PrimData*>(prim._GetRuntimeData());
        if (!data) {
            continue;
        }
        for (const auto& attribute : data->attributes) {
            if (!attribute->dirty || !attribute->type->save) {
                continue;
            }
            pxr::UsdAttribute usdAttribute = prim.GetAttribute(attribute->name);
            if (!usdAttribute.IsValid()) {
                usdAttribute =
                    prim.CreateAttribute(attribute->name, attribute->type->usdType, true);
            }
            if (usdAttribute.IsValid() && usdAttribute.GetTypeName() == attribute->type->usdType) {
                usdAttribute.Set(attribute->type->save(*attribute));
            }
            attribute->dirty = false;
        }
    }
    return true;
}

// ---- UsdPrim ----

UsdPrim::UsdPrim(const pxr::UsdPrim& prim) : _prim(prim) {
    if (_prim.IsValid()) {
        _AttachRuntimeData();
    }
}

UsdPrim::UsdPrim(pxr::UsdPrim&& prim, Trusted) : _prim(std::move(prim)) {
    _AttachRuntimeData();
}

void UsdPrim::_AttachRuntimeData() {
    _data = static_cast<Rt_PrimData*>(_prim._GetRuntimeData());
    if (!_data) {
        auto data = std::make_shared<Rt_PrimData>();
        _data = data.get();
        _prim._SetRuntimeData(std::move(data));
    }
}

UsdPrim UsdPrim::GetParent() const {
    if (!IsValid()) {
        return UsdPrim();
    }
    pxr::UsdPrim parent = _prim.GetParent();
    if (!parent.IsValid() || parent.IsPseudoRoot()) {
        return UsdPrim();
    }
    return UsdPrim(parent);
}

std::vector<UsdPrim> UsdPrim::GetChildren() const {
    std::vector<UsdPrim> children;
    for (const pxr::UsdPrim& child : _prim.GetChildren()) {
        children.emplace_back(child);
    }
    return children;
}

bool UsdPrim::HasAttribute(const TfToken& name) const {
    if (!IsValid()) {
        return false;
    }
    return _data->Find(name._GetUsdToken()) || _prim.HasAttribute(name._GetUsdToken());
}

UsdAttribute UsdPrim::GetAttribute(const TfToken& name) const {
    if (!IsValid()) {
        return UsdAttribute();
    }
    const pxr::TfToken& usdName = name._GetUsdToken();
    if (Rt_Attribute* attribute = _data->Find(usdName)) {
        return UsdAttribute(_prim, attribute);
    }
    // First use: the runtime attribute takes the USD attribute's type and authored value.
    pxr::UsdAttribute usdAttribute = _prim.GetAttribute(usdName);
    if (!usdAttribute.IsValid()) {
        return UsdAttribute();
    }
    const Rt_Type* type = Rt_Type::ForUsdType(usdAttribute.GetTypeName());
    if (!type) {
        return UsdAttribute();
    }
    auto attribute = std::make_unique<Rt_Attribute>();
    attribute->name = usdName;
    attribute->type = type;
    attribute->custom = usdAttribute.IsCustom();
    pxr::VtValue value;
    if (type->load && usdAttribute.Get(&value)) {
        type->load(value, *attribute);
    }
    Rt_Attribute* result = attribute.get();
    _data->attributes.push_back(std::move(attribute));
    return UsdAttribute(_prim, result);
}

UsdAttribute UsdPrim::CreateAttribute(const TfToken& name, const SdfValueTypeName& typeName,
                                      bool custom) const {
    if (!IsValid() || !typeName) {
        return UsdAttribute();
    }
    // Already in the store (the usual case: the same attribute is written every frame).
    if (Rt_Attribute* existing = _data->Find(name._GetUsdToken())) {
        return existing->type == typeName._GetType() ? UsdAttribute(_prim, existing)
                                                     : UsdAttribute();
    }
    if (HasAttribute(name)) {
        UsdAttribute existing = GetAttribute(name);
        return existing.GetTypeName() == typeName ? existing : UsdAttribute();
    }
    auto attribute = std::make_unique<Rt_Attribute>();
    attribute->name = name._GetUsdToken();
    attribute->type = typeName._GetType();
    attribute->custom = custom;
    Rt_Attribute* result = attribute.get();
    _data->attributes.push_back(std::move(attribute));
    return UsdAttribute(_prim, result);
}

std::vector<UsdAttribute> UsdPrim::GetAttributes() const {
    std::vector<UsdAttribute> result;
    if (!IsValid()) {
        return result;
    }
    for (const pxr::UsdAttribute& usdAttribute : _prim.GetAttributes()) {
        GetAttribute(TfToken(usdAttribute.GetName()));  // brings it into the store
    }
    for (const auto& attribute : _data->attributes) {
        result.emplace_back(_prim, attribute.get());
    }
    return result;
}

// ---- UsdAttribute ----

TfToken UsdAttribute::GetName() const {
    return _attribute ? TfToken(_attribute->name) : TfToken();
}

SdfValueTypeName UsdAttribute::GetTypeName() const {
    return SdfValueTypeName(IsValid() ? _attribute->type : nullptr);
}

bool UsdAttribute::HasValue() const {
    return IsValid() && _attribute->hasValue;
}

bool UsdAttribute::_SetBytes(const void* data, size_t size, bool isToken) const {
    if (!IsValid()) {
        return false;
    }
    const Rt_Type& type = *_attribute->type;
    switch (type.storage) {
        case Rt_Storage::Fixed:
            if (size != type.size) {
                return false;
            }
            std::memcpy(_attribute->fixed, data, size);
            break;
        case Rt_Storage::Bool:
            if (size != 1) {
                return false;
            }
            // Any non-zero byte is true; the stored byte stays a valid bool.
            _attribute->fixed[0] = *static_cast<const unsigned char*>(data) != 0 ? 1 : 0;
            break;
        case Rt_Storage::Token:
            if (!isToken || size != type.size) {
                return false;
            }
            std::memcpy(_attribute->fixed, data, size);
            break;
        case Rt_Storage::Text:
        case Rt_Storage::Unstored:
            return false;
    }
    _attribute->hasValue = true;
    _attribute->dirty = true;
    return true;
}

bool UsdAttribute::_GetBytes(void* data, size_t size, bool isToken) const {
    if (!IsValid() || !_attribute->hasValue) {
        return false;
    }
    const Rt_Type& type = *_attribute->type;
    switch (type.storage) {
        case Rt_Storage::Fixed:
        case Rt_Storage::Bool:
            if (size != type.size) {
                return false;
            }
            break;
        case Rt_Storage::Token:
            if (!isToken || size != type.size) {
                return false;
            }
            break;
        case Rt_Storage::Text:
        case Rt_Storage::Unstored:
            return false;
    }
    std::memcpy(data, _attribute->fixed, size);
    return true;
}

bool UsdAttribute::_SetText(const std::string& text) const {
    if (!IsValid() || _attribute->type->storage != Rt_Storage::Text) {
        return false;
    }
    _attribute->text.resize(text.size());
    std::memcpy(_attribute->text.data(), text.data(), text.size());
    _attribute->hasValue = true;
    _attribute->dirty = true;
    return true;
}

bool UsdAttribute::_GetText(std::string* text) const {
    if (!IsValid() || !_attribute->hasValue || _attribute->type->storage != Rt_Storage::Text) {
        return false;
    }
    *text = _attribute->text;
    return true;
}

bool UsdAttribute::Get(pxr::VtValue* value, UsdTimeCode) const {
    if (!value || !IsValid() || !_attribute->hasValue || !_attribute->type->save) {
        return false;
    }
    *value = _attribute->type->save(*_attribute);
    return true;
}

}  // namespace usdrt
