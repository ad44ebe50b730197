/*
 * Implements the runtime stage, prim and attribute handles over a per-stage store of prim entries.
 * Attach looks the id up in the USD stage cache and takes the shared store for that stage.
 * GetPrimAtPath answers from the store by path text, and otherwise brings the USD prim in through
 * EntryFor, which copies its authored attribute values. Prim and attribute handles read and write
 * those values in place and mark each write dirty; WriteToStage copies the dirty ones back onto
 * the USD prims. Entries are counted through Rt_PrimRef, and the store drops unheld entries of
 * departed prims only once its map has grown.
 */
#include <usdrt/scenegraph/usd/usd/stage.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <typeinfo>
#include <unordered_map>

#include <pxr/usd/sdf/path.h>
#include <pxr/usd/usd/attribute.h>
#include <pxr/usd/usd/stage.h>
#include <pxr/usd/usd/stageCache.h>
#include <pxr/usd/usdUtils/stageCache.h>

#include <omni/fabric/FabricServices.h>
#include <pxr/usd/sdf/assetPath.h>

#include "rtData.h"

namespace usdrt {

namespace {

// Null when the id is not, or no longer, in the process-wide stage cache.
pxr::UsdStageRefPtr findStage(long int stageId) {
    return pxr::UsdUtilsStageCache::Get().Find(pxr::UsdStageCache::Id::FromLongInt(stageId));
}

// The stored value as a USD value; false for a token value without text (no token service).
bool usdValue(const Rt_Attribute& attribute, pxr::VtValue* value) {
    // Text values are copied as they are, and fixed-size ones are rebuilt from the stored bytes by
    // the type's bytesIn. Only tokens fall through.
    switch (attribute.type->storage) {
        case Rt_Storage::Text:
            *value = attribute.text;
            return true;
        case Rt_Storage::Token:
            break;
        default:
            *value = attribute.type->bytesIn(attribute.bytes);
            return true;
    }
    const char* text = attribute.tokenValue.getText();
    if (*text == '\0') {
        return false;
    }
    *value = pxr::VtValue(pxr::TfToken(text));
    return true;
}

}  // namespace

// ---- Rt_StageStore ----

std::shared_ptr<Rt_StageStore> Rt_StageStore::ForStage(long int stageId) {
    static std::mutex mutex;
    // Never deleted, so the stores are not torn down at exit.
    static auto* stores = new std::unordered_map<long int, std::shared_ptr<Rt_StageStore>>();
    std::lock_guard<std::mutex> lock(mutex);
    // Cache ids are never reused, so a store whose stage left the cache can go.
    for (auto it = stores->begin(); it != stores->end();) {
        // This pass runs on every call, so each call asks the cache once per store held.
        it = findStage(it->first) ? std::next(it) : stores->erase(it);
    }
    // An id not in the cache gets no store, and the UsdStage made from it stays empty.
    if (!findStage(stageId)) {
        return nullptr;
    }
    // The first time, operator[] inserts an empty pointer, which the next lines fill. Later
    // attaches to the same id share that store.
    std::shared_ptr<Rt_StageStore>& store = (*stores)[stageId];
    if (!store) {
        store = std::make_shared<Rt_StageStore>();
        store->stageId = stageId;
    }
    return store;
}

// Looks up by raw text only. An entry whose USD prim went reads as missing but is kept, so a later
// EntryFor of that path reuses its values.
Rt_PrimRef Rt_StageStore::FindLive(std::string_view path) {
    const auto found = _prims.find(path);
    if (found == _prims.end() || !found->second->IsLive()) {
        return Rt_PrimRef();
    }
    return found->second;
}

// An existing entry is refreshed only when it left the runtime stage or its path now holds another
// USD prim. It keeps its old values, and BringInAttributes adds only the names it lacks. A new
// entry gets a path handle when the path service exists, and it records its store both as a weak
// pointer and as a raw address for LiveStore.
Rt_PrimRef Rt_StageStore::EntryFor(const pxr::UsdPrim& prim) {
    const std::string& path = prim.GetPath().GetString();
    const auto found = _prims.find(path);
    if (found != _prims.end()) {
        Rt_PrimData& entry = *found->second;
        if (!entry.IsLive() || entry.prim != prim) {
            entry.prim = prim;
            entry.inRuntime = true;
            BringInAttributes(entry);
        }
        return found->second;
    }
    // The sweep runs only on this insert path, before the new entry exists.
    SweepWhenGrown();
    Rt_PrimRef entry(new Rt_PrimData());
    entry->path = path;
    if (const omni::fabric::IPath* paths = omni::fabric::getPathService()) {
        entry->pathHandle = paths->getHandle(path.c_str());
    }
    entry->prim = prim;
    entry->inRuntime = true;
    entry->store = weak_from_this();
    entry->storeAddress = this;
    BringInAttributes(*entry);
    // The key views entry->path, which lives as long as the map's reference keeps the entry alive.
    _prims.emplace(entry->path, entry);
    return entry;
}

// Unknown types and names already held are skipped, so runtime values win over USD ones for a
// re-entered prim. A value is read only for stored kinds, and only when the USD value holds the
// expected C++ type; otherwise the attribute comes in without a value.
void Rt_StageStore::BringInAttributes(Rt_PrimData& entry) {
    // Only attributes with authored opinions come in, as the runtime layer documents.
    for (const pxr::UsdAttribute& usdAttribute : entry.prim.GetAuthoredAttributes()) {
        const Rt_Type* type = Rt_Type::ForUsdType(usdAttribute.GetTypeName());
        if (!type) {
            continue;
        }
        const pxr::TfToken& usdName = usdAttribute.GetName();
        // A counted reference, kept by the attribute after the move and dropped at the end of the
        // iteration when the name is skipped.
        omni::fabric::Token name(usdName.GetText());
        if (name.isEmpty() || entry.Find(name.asTokenC())) {
            continue;
        }
        auto attribute = std::make_unique<Rt_Attribute>();
        attribute->name = std::move(name);
        attribute->usdName = usdName;
        attribute->type = type;
        attribute->custom = usdAttribute.IsCustom();
        pxr::VtValue value;
        if (type->storage != Rt_Storage::Unstored && usdAttribute.Get(&value) &&
            type->holds(value)) {
            if (type->storage == Rt_Storage::Token) {
                attribute->tokenValue =
                    omni::fabric::Token(value.UncheckedGet<pxr::TfToken>().GetText());
            } else if (type->storage == Rt_Storage::Text) {
                attribute->text = std::move(value);
            } else {
                type->bytesOut(value, attribute->bytes);
                attribute->hasBytes = true;
            }
        }
        entry.Add(std::move(attribute));
    }
}

// Returns counted copies, so the list stays valid even if the map changes or entries are swept
// meanwhile.
std::vector<Rt_PrimRef> Rt_StageStore::Entries() const {
    std::vector<Rt_PrimRef> entries;
    entries.reserve(_prims.size());
    for (const auto& entry : _prims) {
        entries.push_back(entry.second);
    }
    return entries;
}

// Example: the first sweep runs at 1024 entries. If 300 remain, the next sweep runs at 2*300+1024
// = 1624.
void Rt_StageStore::SweepWhenGrown() {
    if (_prims.size() < _sweepAt) {
        return;
    }
    // An entry that a handle still holds stays: the handle would otherwise see other values
    // than a new lookup of the same path.
    for (auto it = _prims.begin(); it != _prims.end();) {
        // A use count of 1 means only the map holds the entry.
        const bool drop = it->second.use_count() == 1 && !it->second->IsLive();
        it = drop ? _prims.erase(it) : std::next(it);
    }
    _sweepAt = 2 * _prims.size() + 1024;
}

// ---- Rt_PrimRef ----

Rt_PrimRef::Rt_PrimRef(Rt_PrimData* data) noexcept : _entry(data) {
    // Takes one reference on a non-null entry. Rt_Destroy later deletes it as Rt_PrimData.
    if (_entry) {
        ++_entry->refs;
    }
}

void Rt_Destroy(Rt_Counted* entry) noexcept {
    delete static_cast<Rt_PrimData*>(entry);
}

// ---- UsdStage ----

UsdStageRefPtr UsdStage::Attach(omni::fabric::UsdStageId stageId,
                                omni::fabric::StageReaderWriterId) {
    const long int id = static_cast<long int>(stageId.id);
    // With no store for the id, the constructor also nulls the stage, so every method needs only
    // the one check on _stage.
    return std::make_shared<UsdStage>(findStage(id), id, Rt_StageStore::ForStage(id));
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
    if (Rt_PrimRef held = _store->FindLive(path._RawView())) {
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
    // The pseudo-root is never a runtime prim.
    if (!prim.IsValid() || prim.IsPseudoRoot()) {
        return UsdPrim();
    }
    return UsdPrim(_store->EntryFor(prim));
}

// Skips departed prims and clean or valueless attributes. The dirty flag is cleared before the
// write, so a value that cannot be written is not retried until it is set again. A missing USD
// attribute is created as custom with the stored type; an existing one of another type is left
// untouched. Returns false only when there is no stage.
bool UsdStage::WriteToStage() const {
    if (!_stage) {
        return false;
    }
    for (const Rt_PrimRef& entry : _store->Entries()) {
        if (!entry->IsLive()) {
            continue;
        }
        const pxr::UsdPrim& prim = entry->prim;
        for (const auto& attribute : entry->attributes) {
            if (!attribute->dirty || !attribute->HasValue()) {
                continue;
            }
            attribute->dirty = false;
            pxr::VtValue value;
            if (!usdValue(*attribute, &value)) {
                std::fprintf(stderr,
                             "[usdrt] %s.%s not written back: its token value has no text (no "
                             "token service)\n",
                             entry->path.c_str(), attribute->usdName.GetText());
                continue;
            }
            pxr::UsdAttribute usdAttribute = prim.GetAttribute(attribute->usdName);
            if (!usdAttribute.IsValid()) {
                usdAttribute =
                    prim.CreateAttribute(attribute->usdName, attribute->type->usdType, true);
            }
            if (usdAttribute.IsValid() && usdAttribute.GetTypeName() == attribute->type->usdType) {
                usdAttribute.Set(value);
            }
        }
    }
    return true;
}

// ---- UsdPrim ----

bool UsdPrim::IsValid() const {
    // The handle shares its entry, so it turns valid again when a lookup brings a new USD prim in
    // at the same path.
    return _data && _data->IsLive();
}

pxr::UsdPrim UsdPrim::_GetUsdPrim() const {
    return _data ? _data->prim : pxr::UsdPrim();
}

SdfPath UsdPrim::GetPath() const {
    // Answers even for a departed prim, from the stored text.
    return _data ? SdfPath(_data->path) : SdfPath();
}

TfToken UsdPrim::GetName() const {
    return IsValid() ? TfToken(_data->prim.GetName().GetString()) : TfToken();
}

TfToken UsdPrim::GetTypeName() const {
    return IsValid() ? TfToken(_data->prim.GetTypeName().GetString()) : TfToken();
}

bool UsdPrim::IsActive() const {
    return IsValid() && _data->prim.IsActive();
}

// Goes through the USD hierarchy and EntryFor, so a parent not yet held is brought in. The result
// is invalid at the top level or once the store is gone.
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

// Each USD child is brought in through EntryFor, so listing children populates the store.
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
    // Only attributes brought in or created here count, not ones authored on the USD prim after it
    // came in.
    return IsValid() && _data->Find(static_cast<omni::fabric::TokenC>(name)) != nullptr;
}

UsdAttribute UsdPrim::GetAttribute(const TfToken& name) const {
    if (!IsValid()) {
        return UsdAttribute();
    }
    Rt_Attribute* attribute = _data->Find(static_cast<omni::fabric::TokenC>(name));
    return attribute ? UsdAttribute(_data, attribute) : UsdAttribute();
}

// An existing name with a different type gives an invalid attribute and leaves the stored one
// unchanged. A new attribute starts clean and without a value, so WriteToStage ignores it until a
// value is set.
UsdAttribute UsdPrim::CreateAttribute(const TfToken& name, const SdfValueTypeName& typeName,
                                      bool custom) const {
    const Rt_Type* type = Rt_Type::ForTypeName(typeName);
    if (!IsValid() || type == nullptr || name.IsEmpty()) {
        return UsdAttribute();
    }
    // Already in the store (the usual case: the same attribute is written every frame).
    if (Rt_Attribute* existing = _data->Find(static_cast<omni::fabric::TokenC>(name))) {
        return existing->type == type ? UsdAttribute(_data, existing) : UsdAttribute();
    }
    auto attribute = std::make_unique<Rt_Attribute>();
    attribute->name = static_cast<omni::fabric::Token>(name);
    attribute->usdName = pxr::TfToken(name.GetString());
    attribute->type = type;
    attribute->custom = custom;
    Rt_Attribute* result = attribute.get();
    _data->Add(std::move(attribute));
    return UsdAttribute(_data, result);
}

std::vector<UsdAttribute> UsdPrim::GetAttributes() const {
    std::vector<UsdAttribute> result;
    if (!IsValid()) {
        return result;
    }
    for (const auto& attribute : _data->attributes) {
        result.emplace_back(_data, attribute.get());
    }
    return result;
}

// ---- UsdAttribute ----

bool UsdAttribute::IsValid() const {
    return _attribute != nullptr && _prim && _prim->IsLive();
}

TfToken UsdAttribute::GetName() const {
    // Answers even after the prim left, from the held name.
    return _attribute ? TfToken(_attribute->name) : TfToken();
}

SdfPath UsdAttribute::GetPrimPath() const {
    return _prim ? SdfPath(_prim->path) : SdfPath();
}

SdfValueTypeName UsdAttribute::GetTypeName() const {
    return IsValid() ? SdfValueTypeName(_attribute->type->fabricType) : SdfValueTypeName();
}

bool UsdAttribute::HasValue() const {
    return IsValid() && _attribute->HasValue();
}

// Only fixed and bool storage take raw bytes, and only when both the size and the runtime C++ type
// match exactly. Example: 12 bytes offered to a 24-byte type return false with nothing copied.
bool UsdAttribute::_SetValue(const void* data, size_t size, const std::type_info& cppType) {
    if (!IsValid()) {
        return false;
    }
    const Rt_Type& stored = *_attribute->type;
    if ((stored.storage != Rt_Storage::Fixed && stored.storage != Rt_Storage::Bool) ||
        size != stored.size || cppType != *stored.rtType) {
        return false;
    }
    unsigned char* bytes = _attribute->bytes;
    std::memcpy(bytes, data, size);
    _attribute->hasBytes = true;
    if (stored.storage == Rt_Storage::Bool) {
        bytes[0] = bytes[0] != 0;  // any non-zero byte is true; the value stays a valid bool
    }
    _attribute->dirty = true;
    return true;
}

// The same checks as _SetValue, after the value is known to exist.
bool UsdAttribute::_GetValue(void* data, size_t size, const std::type_info& cppType) const {
    if (!HasValue()) {
        return false;
    }
    const Rt_Type& stored = *_attribute->type;
    if ((stored.storage != Rt_Storage::Fixed && stored.storage != Rt_Storage::Bool) ||
        size != stored.size || cppType != *stored.rtType) {
        return false;
    }
    std::memcpy(data, _attribute->bytes, size);
    return true;
}

bool UsdAttribute::_SetToken(const TfToken& token) {
    // Non-token attributes refuse, whatever the text of the token.
    if (!IsValid() || _attribute->type->storage != Rt_Storage::Token) {
        return false;
    }
    // The value holds its own reference: the one it replaces is dropped, and with the last one
    // the text goes.
    _attribute->tokenValue = static_cast<omni::fabric::Token>(token);
    _attribute->dirty = true;
    return true;
}

bool UsdAttribute::_GetToken(TfToken* token) const {
    if (!HasValue() || _attribute->type->storage != Rt_Storage::Token) {
        return false;
    }
    *token = TfToken(_attribute->tokenValue);
    return true;
}

// Text and asset values are both kept as text; the attribute's type decides which C++ type it
// takes: a plain string is no asset path.
bool UsdAttribute::_SetText(const std::string& text) {
    // Also refuses asset-path attributes, whose stored value must hold the USD library's asset
    // path.
    if (!IsValid() || _attribute->type->storage != Rt_Storage::Text ||
        *_attribute->type->rtType != typeid(std::string)) {
        return false;
    }
    _attribute->text = pxr::VtValue(text);
    _attribute->dirty = true;
    return true;
}

bool UsdAttribute::_GetText(std::string* text) const {
    if (!HasValue() || *_attribute->type->rtType != typeid(std::string)) {
        return false;
    }
    *text = _attribute->text.UncheckedGet<std::string>();
    return true;
}

// Converts to the USD library's asset path, keeping only its asset path text, so usdValue and
// WriteToStage can pass it on unchanged.
bool UsdAttribute::_SetAsset(const SdfAssetPath& path) {
    if (!IsValid() || *_attribute->type->rtType != typeid(SdfAssetPath)) {
        return false;
    }
    _attribute->text = pxr::VtValue(pxr::SdfAssetPath(path.GetAssetPath()));
    _attribute->dirty = true;
    return true;
}

// Builds a runtime asset path from the stored one's asset path text alone.
bool UsdAttribute::_GetAsset(SdfAssetPath* path) const {
    if (!HasValue() || *_attribute->type->rtType != typeid(SdfAssetPath)) {
        return false;
    }
    *path = SdfAssetPath(_attribute->text.UncheckedGet<pxr::SdfAssetPath>().GetAssetPath());
    return true;
}

bool UsdAttribute::Get(pxr::VtValue* value, UsdTimeCode) const {
    // A null output, a missing value, or a token without text all give false.
    return value != nullptr && HasValue() && usdValue(*_attribute, value);
}

}  // namespace usdrt
