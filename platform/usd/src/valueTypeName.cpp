/*
 * Builds, on first use, one process-wide registry of value type names from the
 * SDF_FOR_EACH_SCALAR_VALUE_TYPE list, pairing each scalar type with an array type whose name adds
 * "[]". Each SdfValueTypeName is a thin handle over an Sdf_ValueTypeImpl owned by the registry,
 * and a null handle answers with empty tokens, typeid(void) and false. FindType looks text up in
 * the registry's map, and the names accessor hands out the prebuilt handles.
 */
#include <pxr/usd/sdf/schema.h>
#include <pxr/usd/sdf/types.h>
#include <pxr/usd/sdf/valueTypeName.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "valueTypeImpl.h"

PXR_NAMESPACE_OPEN_SCOPE

namespace {

template <typename T>
bool holdsType(const VtValue& value) {
    return value.IsHolding<T>();
}

template <typename T>
void writeType(std::ostream& out, const VtValue& value) {
    Sdf_WriteValue(out, value.UncheckedGet<T>());
}

struct Sdf_ValueTypeRegistry {
    std::vector<std::unique_ptr<Sdf_ValueTypeImpl>> impls;
    std::unordered_map<std::string, const Sdf_ValueTypeImpl*> byName;
    Sdf_ValueTypeNamesType names;

    template <typename T>
    SdfValueTypeName add(const char* name, const char* role, SdfValueTypeName* arrayOut) {
        auto scalar = std::make_unique<Sdf_ValueTypeImpl>();
        auto array = std::make_unique<Sdf_ValueTypeImpl>();
        scalar->name = TfToken(name);
        scalar->role = TfToken(role);
        scalar->cppType = &typeid(T);
        scalar->holds = &holdsType<T>;
        scalar->write = &writeType<T>;
        array->name = TfToken(std::string(name) + "[]");
        array->role = scalar->role;
        array->isArray = true;
        array->cppType = &typeid(VtArray<T>);
        array->holds = &holdsType<VtArray<T>>;
        array->write = &writeType<VtArray<T>>;
        // Both entries point at each other, so GetScalarType and GetArrayType work from either
        // side: "float[]" gives "float", and "float" gives "float[]".
        scalar->scalar = array->scalar = scalar.get();
        scalar->array = array->array = array.get();
        // A repeated name overwrites the earlier map entry, while both impls stay owned in impls.
        byName[scalar->name.GetString()] = scalar.get();
        byName[array->name.GetString()] = array.get();
        *arrayOut = SdfValueTypeName(array.get());
        SdfValueTypeName result(scalar.get());
        // Moving a unique_ptr leaves the object where it is, so the raw pointers already stored in
        // byName and in the returned handles stay valid.
        impls.push_back(std::move(scalar));
        impls.push_back(std::move(array));
        return result;
    }

    Sdf_ValueTypeRegistry() {
#define SDF_REGISTER_VALUE_TYPE(member, cppType, text, role) \
    names.member = add<cppType>(text, role, &names.member##Array);
        SDF_FOR_EACH_SCALAR_VALUE_TYPE(SDF_REGISTER_VALUE_TYPE)
#undef SDF_REGISTER_VALUE_TYPE
    }

    static const Sdf_ValueTypeRegistry& Instance() {
        // Created once, thread-safely, as a function-local static, and never deleted, so handles
        // stay valid even during static destruction.
        static const Sdf_ValueTypeRegistry* registry = new Sdf_ValueTypeRegistry();
        return *registry;
    }
};

}  // namespace

SdfValueTypeName::SdfValueTypeName() : _impl(nullptr) {}

TfToken SdfValueTypeName::GetAsToken() const {
    return _impl ? _impl->name : TfToken();
}
TfToken SdfValueTypeName::GetRole() const {
    return _impl ? _impl->role : TfToken();
}
bool SdfValueTypeName::IsArray() const {
    return _impl && _impl->isArray;
}
SdfValueTypeName SdfValueTypeName::GetScalarType() const {
    return SdfValueTypeName(_impl ? _impl->scalar : nullptr);
}
SdfValueTypeName SdfValueTypeName::GetArrayType() const {
    return SdfValueTypeName(_impl ? _impl->array : nullptr);
}
const std::type_info& SdfValueTypeName::GetCppType() const {
    return _impl ? *_impl->cppType : typeid(void);
}
bool SdfValueTypeName::IsValueOfType(const VtValue& value) const {
    return _impl && _impl->holds(value);
}
SdfValueTypeName::operator bool() const {
    return _impl != nullptr;
}

const Sdf_ValueTypeNamesType* Sdf_ValueTypeNamesAccessor::operator->() const {
    return &Sdf_ValueTypeRegistry::Instance().names;
}

const SdfSchema& SdfSchema::GetInstance() {
    static const SdfSchema schema;
    return schema;
}

SdfValueTypeName SdfSchema::FindType(const std::string& name) const {
    const auto& byName = Sdf_ValueTypeRegistry::Instance().byName;
    auto it = byName.find(name);
    // An unknown name yields a null handle, which converts to false.
    return SdfValueTypeName(it == byName.end() ? nullptr : it->second);
}

PXR_NAMESPACE_CLOSE_SCOPE
