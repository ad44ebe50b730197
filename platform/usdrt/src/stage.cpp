#include <usdrt/scenegraph/usd/usd/stage.h>

#include <mutex>
#include <unordered_map>

#include <pxr/usd/sdf/path.h>
#include <pxr/usd/usd/attribute.h>
#include <pxr/usd/usd/stage.h>
#include <pxr/usd/usd/stageCache.h>
#include <pxr/usd/usdUtils/stageCache.h>

#include "rtData.h"

namespace usdrt {

namespace {

pxr::UsdStageRefPtr findStage(long int stageId) {
    return pxr::UsdUtilsStageCache::Get().Find(pxr::UsdStageCache::Id::FromLongInt(stageId));
}

}  // namespace

// ---- Rt_StageStore ----

std::shared_ptr<Rt_StageStore> Rt_StageStore::ForStage(long int stageId) {
    static std::mutex mutex;
    static auto* stores = new std::unordered_map<long int, std::shared_ptr<Rt_StageStore>>();
    std::lock_guard<std::mutex> lock(mutex);
    // Cache ids are never reused, so a store whose stage left the cache can go.
    for (auto it = stores->begin(); it != stores->end();) {
        it = findStage(it->first) ? std::next(it) : stores->erase(it);
    }
    if (!findStage(stageId)) {
        return nullptr;
    }
    std::shared_ptr<Rt_StageStore>& store = (*stores)[stageId];
    if (!store) {
        store = std::make_shared<Rt_StageStore>();
        store->stageId = stageId;
    }
    return store;
}

std::shared_ptr<Rt_PrimData> Rt_StageStore::FindLive(std::string_view path) {
    const auto found = _prims.find(path);
    if (found == _prims.end() || !IsLive(*found->second)) {
        return nullptr;
    }
    return found->second;
}

bool Rt_StageStore::IsLive(Rt_PrimData& entry) const {
    if (entry.prim.IsValid()) {
        return true;
    }
    const pxr::UsdStageRefPtr stage = findStage(stageId);
    if (!stage) {
        return false;
    }
    pxr::UsdPrim prim = stage->GetPrimAtPath(pxr::SdfPath(entry.path));
    if (!prim.IsValid()) {
        return false;
    }
    entry.prim = std::move(prim);
    return true;
}

std::shared_ptr<Rt_PrimData> Rt_StageStore::EntryFor(const pxr::UsdPrim& prim) {
    const std::string& path = prim.GetPath().GetString();
    const auto found = _prims.find(path);
    if (found != _prims.end()) {
        found->second->prim = prim;
        return found->second;
    }
    SweepWhenGrown();
    auto entry = std::make_shared<Rt_PrimData>();
    entry->path = path;
    entry->prim = prim;
    entry->store = weak_from_this();
    _prims.emplace(entry->path, entry);
    return entry;
}

std::vector<std::shared_ptr<Rt_PrimData>> Rt_StageStore::Entries() const {
    std::vector<std::shared_ptr<Rt_PrimData>> entries;
    entries.reserve(_prims.size());
    for (const auto& entry : _prims) {
        entries.push_back(entry.second);
    }
    return entries;
}

void Rt_StageStore::SweepWhenGrown() {
    if (_prims.size() < _sweepAt) {
        return;
    }
    // An entry that a handle still holds stays: the handle would otherwise see other values
    // than a new lookup of the same path.
    for (auto it = _prims.begin(); it != _prims.end();) {
        const bool drop = it->second.use_count() == 1 && !it->second->prim.IsValid();
        it = drop ? _prims.erase(it) : std::next(it);
    }
    _sweepAt = 2 * _prims.size() + 1024;
}

// ---- UsdStage ----

UsdStageRefPtr UsdStage::Attach(long int stageId) {
    return std::make_shared<UsdStage>(findStage(stageId), stageId,
                                      Rt_StageStore::ForStage(stageId));
}

UsdStage::UsdStage(pxr::UsdStageRefPtr stage, long int stageId,
                   std::shared_ptr<Rt_StageStore> store)
    : _stage(std::move(stage)), _stageId(stageId), _store(std::move(store)) {
    if (!_store) {
        _stage = nullptr;
    }
}

UsdPrim UsdStage::GetPrimAtPath(const SdfPath& path, bool populateFromUsd) const {
    if (!_stage) {
        return UsdPrim();
    }
    // A prim the store holds is found by its text alone; the USD stage is asked otherwise.
    if (std::shared_ptr<Rt_PrimData> held = _store->FindLive(path._RawView())) {
        return UsdPrim(std::move(held));
    }
    if (!populateFromUsd) {
        return UsdPrim();
    }
    // An ill-formed text simply finds nothing: checked quietly, since reading the path would
    // report it at every lookup.
    const std::string text(path._RawView());
    if (text.empty() || !pxr::SdfPath::IsValidPathString(text)) {
        return UsdPrim();
    }
    const pxr::UsdPrim prim = _stage->GetPrimAtPath(pxr::SdfPath(text));
    if (!prim.IsValid() || prim.IsPseudoRoot()) {
        return UsdPrim();
    }
    return UsdPrim(_store->EntryFor(prim));
}

bool UsdStage::WriteToStage() const {
    if (!_stage) {
        return false;
    }
    for (const std::shared_ptr<Rt_PrimData>& entry : _store->Entries()) {
        if (!_store->IsLive(*entry)) {
            continue;
        }
        const pxr::UsdPrim& prim = entry->prim;
        for (const auto& attribute : entry->attributes) {
            if (!attribute->dirty || attribute->value.IsEmpty()) {
                continue;
            }
            pxr::UsdAttribute usdAttribute = prim.GetAttribute(attribute->name);
            if (!usdAttribute.IsValid()) {
                usdAttribute =
                    prim.CreateAttribute(attribute->name, attribute->type->usdType, true);
            }
            if (usdAttribute.IsValid() && usdAttribute.GetTypeName() == attribute->type->usdType) {
                usdAttribute.Set(attribute->value);
            }
            attribute->dirty = false;
        }
    }
    return true;
}

// ---- UsdPrim ----

namespace {
bool isLive(Rt_PrimData& entry) {
    if (entry.prim.IsValid()) {
        return true;
    }
    const std::shared_ptr<Rt_StageStore> store = entry.store.lock();
    return store && store->IsLive(entry);
}
}  // namespace

bool UsdPrim::IsValid() const {
    return _data && isLive(*_data);
}

pxr::UsdPrim UsdPrim::_GetUsdPrim() const {
    return _data ? _data->prim : pxr::UsdPrim();
}

SdfPath UsdPrim::GetPath() const {
    return _data ? SdfPath(_data->path) : SdfPath();
}

TfToken UsdPrim::GetName() const {
    return IsValid() ? TfToken(_data->prim.GetName()) : TfToken();
}

TfToken UsdPrim::GetTypeName() const {
    return IsValid() ? TfToken(_data->prim.GetTypeName()) : TfToken();
}

bool UsdPrim::IsActive() const {
    return IsValid() && _data->prim.IsActive();
}

UsdPrim UsdPrim::GetParent() const {
    if (!IsValid()) {
        return UsdPrim();
    }
    const pxr::UsdPrim parent = _data->prim.GetParent();
    const std::shared_ptr<Rt_StageStore> store = _data->store.lock();
    if (!store || !parent.IsValid() || parent.IsPseudoRoot()) {
        return UsdPrim();
    }
    return UsdPrim(store->EntryFor(parent));
}

std::vector<UsdPrim> UsdPrim::GetChildren() const {
    std::vector<UsdPrim> children;
    const std::shared_ptr<Rt_StageStore> store = IsValid() ? _data->store.lock() : nullptr;
    if (!store) {
        return children;
    }
    for (const pxr::UsdPrim& child : _data->prim.GetChildren()) {
        children.push_back(UsdPrim(store->EntryFor(child)));
    }
    return children;
}

bool UsdPrim::HasAttribute(const TfToken& name) const {
    if (!IsValid()) {
        return false;
    }
    return _data->Find(name._GetUsdToken()) || _data->prim.HasAttribute(name._GetUsdToken());
}

UsdAttribute UsdPrim::GetAttribute(const TfToken& name) const {
    if (!IsValid()) {
        return UsdAttribute();
    }
    const pxr::TfToken& usdName = name._GetUsdToken();
    if (Rt_Attribute* attribute = _data->Find(usdName)) {
        return UsdAttribute(_data, attribute);
    }
    // First use: the runtime attribute takes the USD attribute's type and authored value.
    const pxr::UsdAttribute usdAttribute = _data->prim.GetAttribute(usdName);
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
    if (type->storage != Rt_Storage::Unstored && usdAttribute.Get(&value) && type->holds(value)) {
        attribute->value = value;
    }
    Rt_Attribute* result = attribute.get();
    _data->attributes.push_back(std::move(attribute));
    return UsdAttribute(_data, result);
}

UsdAttribute UsdPrim::CreateAttribute(const TfToken& name, const SdfValueTypeName& typeName,
                                      bool custom) const {
    if (!IsValid() || !typeName) {
        return UsdAttribute();
    }
    // Already in the store (the usual case: the same attribute is written every frame).
    if (Rt_Attribute* existing = _data->Find(name._GetUsdToken())) {
        return existing->type == typeName._GetType() ? UsdAttribute(_data, existing)
                                                     : UsdAttribute();
    }
    if (_data->prim.HasAttribute(name._GetUsdToken())) {
        UsdAttribute existing = GetAttribute(name);
        return existing.GetTypeName() == typeName ? existing : UsdAttribute();
    }
    auto attribute = std::make_unique<Rt_Attribute>();
    attribute->name = name._GetUsdToken();
    attribute->type = typeName._GetType();
    attribute->custom = custom;
    Rt_Attribute* result = attribute.get();
    _data->attributes.push_back(std::move(attribute));
    return UsdAttribute(_data, result);
}

std::vector<UsdAttribute> UsdPrim::GetAttributes() const {
    std::vector<UsdAttribute> result;
    if (!IsValid()) {
        return result;
    }
    for (const pxr::UsdAttribute& usdAttribute : _data->prim.GetAttributes()) {
        GetAttribute(TfToken(usdAttribute.GetName()));  // brings it into the store
    }
    for (const auto& attribute : _data->attributes) {
        result.emplace_back(_data, attribute.get());
    }
    return result;
}

// ---- UsdAttribute ----

bool UsdAttribute::IsValid() const {
    return _attribute != nullptr && _prim && isLive(*_prim);
}

TfToken UsdAttribute::GetName() const {
    return _attribute ? TfToken(_attribute->name) : TfToken();
}

SdfPath UsdAttribute::GetPrimPath() const {
    return _prim ? SdfPath(_prim->path) : SdfPath();
}

SdfValueTypeName UsdAttribute::GetTypeName() const {
    return SdfValueTypeName(IsValid() ? _attribute->type : nullptr);
}

bool UsdAttribute::HasValue() const {
    return IsValid() && !_attribute->value.IsEmpty();
}

bool UsdAttribute::_SetValue(const void* data, const std::type_info& type, size_t size,
                             bool copyableBytes) const {
    if (!IsValid()) {
        return false;
    }
    const Rt_Type& stored = *_attribute->type;
    if ((stored.storage != Rt_Storage::Fixed && stored.storage != Rt_Storage::Bool) ||
        size != stored.size) {
        return false;
    }
    if (type == *stored.cppType) {
        _attribute->value = stored.copyIn(data);
    } else if (copyableBytes && stored.bytesIn) {
        _attribute->value = stored.bytesIn(data);
    } else {
        return false;
    }
    _attribute->dirty = true;
    return true;
}

bool UsdAttribute::_GetValue(void* data, const std::type_info& type, size_t size,
                             bool copyableBytes) const {
    if (!HasValue()) {
        return false;
    }
    const Rt_Type& stored = *_attribute->type;
    if ((stored.storage != Rt_Storage::Fixed && stored.storage != Rt_Storage::Bool) ||
        size != stored.size) {
        return false;
    }
    if (type == *stored.cppType) {
        stored.copyOut(_attribute->value, data);
    } else if (copyableBytes && stored.bytesOut) {
        stored.bytesOut(_attribute->value, data);
    } else {
        return false;
    }
    return true;
}

bool UsdAttribute::_SetToken(const pxr::TfToken& token) const {
    if (!IsValid() || _attribute->type->storage != Rt_Storage::Token) {
        return false;
    }
    _attribute->value = pxr::VtValue(token);
    _attribute->dirty = true;
    return true;
}

bool UsdAttribute::_GetToken(pxr::TfToken* token) const {
    if (!HasValue() || _attribute->type->storage != Rt_Storage::Token) {
        return false;
    }
    *token = _attribute->value.UncheckedGet<pxr::TfToken>();
    return true;
}

bool UsdAttribute::_SetText(const std::string& text) const {
    if (!IsValid() || _attribute->type->storage != Rt_Storage::Text) {
        return false;
    }
    if (_attribute->type->holds(pxr::VtValue(std::string()))) {
        _attribute->value = pxr::VtValue(text);
    } else {
        _attribute->value = pxr::VtValue(pxr::SdfAssetPath(text));
    }
    _attribute->dirty = true;
    return true;
}

bool UsdAttribute::_GetText(std::string* text) const {
    if (!HasValue() || _attribute->type->storage != Rt_Storage::Text) {
        return false;
    }
    const pxr::VtValue& value = _attribute->value;
    *text = value.IsHolding<std::string>() ? value.UncheckedGet<std::string>()
                                           : value.UncheckedGet<pxr::SdfAssetPath>().GetAssetPath();
    return true;
}

bool UsdAttribute::Get(pxr::VtValue* value, UsdTimeCode) const {
    if (!value || !HasValue()) {
        return false;
    }
    *value = _attribute->value;
    return true;
}

}  // namespace usdrt
