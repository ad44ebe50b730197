// Python module embedded_stage: the application's stage API as Python tests and the demo use
// it: stages in the process's stage cache, prims, attributes, runtime values and .usda export.
// Values are plain Python values; every failure raises ValueError naming the bad input.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <carb/Framework.h>
#include <pxr/base/gf/half.h>
#include <pxr/base/gf/matrix2d.h>
#include <pxr/base/gf/matrix3d.h>
#include <pxr/base/gf/matrix4d.h>
#include <pxr/base/gf/quatd.h>
#include <pxr/base/gf/quatf.h>
#include <pxr/base/gf/quath.h>
#include <pxr/base/gf/vec2d.h>
#include <pxr/base/gf/vec2f.h>
#include <pxr/base/gf/vec2h.h>
#include <pxr/base/gf/vec2i.h>
#include <pxr/base/gf/vec3d.h>
#include <pxr/base/gf/vec3f.h>
#include <pxr/base/gf/vec3h.h>
#include <pxr/base/gf/vec3i.h>
#include <pxr/base/gf/vec4d.h>
#include <pxr/base/gf/vec4f.h>
#include <pxr/base/gf/vec4h.h>
#include <pxr/base/gf/vec4i.h>
#include <pxr/base/tf/token.h>
#include <pxr/base/vt/array.h>
#include <pxr/base/vt/value.h>
#include <pxr/usd/sdf/assetPath.h>
#include <pxr/usd/sdf/layer.h>
#include <pxr/usd/sdf/listOp.h>
#include <pxr/usd/sdf/path.h>
#include <pxr/usd/sdf/schema.h>
#include <pxr/usd/sdf/timeCode.h>
#include <pxr/usd/sdf/types.h>
#include <pxr/usd/sdf/valueTypeName.h>
#include <pxr/usd/usd/attribute.h>
#include <pxr/usd/usd/prim.h>
#include <pxr/usd/usd/primRange.h>
#include <pxr/usd/usd/references.h>
#include <pxr/usd/usd/stage.h>
#include <pxr/usd/usd/stageCache.h>
#include <pxr/usd/usd/variantSets.h>
#include <pxr/usd/usdUtils/stageCache.h>
#include <usdrt/gf/matrix.h>
#include <usdrt/scenegraph/usd/usd/stage.h>

namespace py = pybind11;
using namespace pxr;

namespace {

// Every conversion or lookup error in the module goes through here; pybind11 turns py::value_error
// into a Python ValueError, the module's one exception kind for bad input.
[[noreturn]] void fail(const std::string& text) {
    throw py::value_error(text);
}

// Error messages quote the Python repr, so a string shows its quotes and a tuple its brackets,
// e.g. 'a' or (1, 2).
std::string describe(py::handle value) {
    return py::repr(value).cast<std::string>();
}

// ---- Python value <-> stage value, one converter per C++ type ----

template <typename T>
struct Conv;

// One integer converter shared by all five integer types; the range check against T's limits is
// what keeps a narrow type such as uint8_t from silently wrapping.
template <typename T>
struct IntegerConv {
    static T from(py::handle value, const std::string& type) {
        // Python bool is a subclass of int, so True passes the first test; the second refuses it,
        // so an integer attribute never stores a bool.
        if (!py::isinstance<py::int_>(value) || py::isinstance<py::bool_>(value)) {
            fail("value " + describe(value) + " is not an integer, as " + type + " needs");
        }
        int overflow = 0;
        if constexpr (std::is_signed_v<T>) {
            // For signed T the value is read as long long; a value beyond long long sets overflow
            // instead of raising. One within it is then checked against T's limits, so 2**31 fails
            // for int but fits int64_t.
            const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
            if (!overflow && v >= std::numeric_limits<T>::min() &&
                v <= std::numeric_limits<T>::max()) {
                return static_cast<T>(v);
            }
        } else {
            // For unsigned T, CPython raises OverflowError on a negative or too-large value and
            // sets the error indicator, which is checked here; 256 passes this call but fails the
            // uint8_t bound.
            const unsigned long long v = PyLong_AsUnsignedLongLong(value.ptr());
            if (!PyErr_Occurred() && v <= std::numeric_limits<T>::max()) {
                return static_cast<T>(v);
            }
            // Clears the pending OverflowError so that the ValueError raised below is the only
            // exception Python sees.
            PyErr_Clear();
        }
        // Reached on any out-of-range value, signed or unsigned, e.g. -1 for uint32_t or 2**64 for
        // uint64_t.
        fail("value " + describe(value) + " does not fit " + type);
    }
    static py::object to(const T& v) { return py::int_(v); }
};
template <>
struct Conv<uint8_t> : IntegerConv<uint8_t> {};
template <>
struct Conv<int> : IntegerConv<int> {};
template <>
struct Conv<uint32_t> : IntegerConv<uint32_t> {};
template <>
struct Conv<int64_t> : IntegerConv<int64_t> {};
template <>
struct Conv<uint64_t> : IntegerConv<uint64_t> {};

// Shared by every floating type: accepts int or float but not bool, and widens the value to
// double, so 3 becomes 3.0.
double number(py::handle value, const std::string& type) {
    if (py::isinstance<py::bool_>(value) ||
        !(py::isinstance<py::float_>(value) || py::isinstance<py::int_>(value))) {
        fail("value " + describe(value) + " is not a number, as " + type + " needs");
    }
    return value.cast<double>();
}

template <>
struct Conv<bool> {
    // Only a real bool is accepted; 1 and 0 are refused, the mirror of the integer rule.
    static bool from(py::handle value, const std::string& type) {
        if (!py::isinstance<py::bool_>(value)) {
            fail("value " + describe(value) + " is not a bool, as " + type + " needs");
        }
        return value.cast<bool>();
    }
    static py::object to(bool v) { return py::bool_(v); }
};
template <>
struct Conv<double> {
    static double from(py::handle value, const std::string& type) { return number(value, type); }
    static py::object to(double v) { return py::float_(v); }
};
template <>
struct Conv<float> {
    // Narrowed from double, so digits beyond float precision are dropped without an error.
    static float from(py::handle value, const std::string& type) {
        return static_cast<float>(number(value, type));
    }
    static py::object to(float v) { return py::float_(v); }
};
template <>
struct Conv<GfHalf> {
    static GfHalf from(py::handle value, const std::string& type) {
        // Goes through float into half, so large values lose precision or range without an error.
        return GfHalf(static_cast<float>(number(value, type)));
    }
    static py::object to(GfHalf v) { return py::float_(static_cast<float>(v)); }
};
template <>
struct Conv<SdfTimeCode> {
    // A time code is stored from its number and read back as a Python float.
    static SdfTimeCode from(py::handle value, const std::string& type) {
        return SdfTimeCode(number(value, type));
    }
    static py::object to(const SdfTimeCode& v) { return py::float_(v.GetValue()); }
};

// Only str is accepted; bytes and numbers are refused rather than converted.
std::string text(py::handle value, const std::string& type) {
    if (!py::isinstance<py::str>(value)) {
        fail("value " + describe(value) + " is not a str, as " + type + " needs");
    }
    return value.cast<std::string>();
}

template <>
struct Conv<std::string> {
    static std::string from(py::handle value, const std::string& type) { return text(value, type); }
    static py::object to(const std::string& v) { return py::str(v); }
};
template <>
struct Conv<TfToken> {
    static TfToken from(py::handle value, const std::string& type) {
        return TfToken(text(value, type));
    }
    static py::object to(const TfToken& v) { return py::str(v.GetString()); }
};
template <>
struct Conv<SdfAssetPath> {
    // Built from the text alone; reading back returns only the asset path string.
    static SdfAssetPath from(py::handle value, const std::string& type) {
        return SdfAssetPath(text(value, type));
    }
    static py::object to(const SdfAssetPath& v) { return py::str(v.GetAssetPath()); }
};

// Checks the shape before any element. Since str is itself a Python sequence it is refused
// explicitly; a count of 0 means any length, which arrays use.
py::sequence items(py::handle value, size_t count, const std::string& type) {
    if (!py::isinstance<py::sequence>(value) || py::isinstance<py::str>(value)) {
        fail("value " + describe(value) + " is not a tuple or list, as " + type + " needs");
    }
    py::sequence sequence = py::reinterpret_borrow<py::sequence>(value);
    // e.g. (1, 2) given for float3 fails here with "has 2 elements; float3 needs 3".
    if (count != 0 && sequence.size() != count) {
        fail("value " + describe(value) + " has " + std::to_string(sequence.size()) +
             " elements; " + type + " needs " + std::to_string(count));
    }
    return sequence;
}

// Vectors as tuples of their components.
template <typename V>
struct VecConv {
    using Scalar = typename V::ScalarType;
    // Each component goes through the scalar converter under the vector's type name, so (1, 2.5,
    // 3) for int3 fails on 2.5.
    static V from(py::handle value, const std::string& type) {
        py::sequence sequence = items(value, V::dimension, type);
        V result;
        for (size_t i = 0; i < V::dimension; ++i) {
            result[i] = Conv<Scalar>::from(sequence[i], type);
        }
        return result;
    }
    static py::object to(const V& v) {
        py::tuple result(V::dimension);
        for (size_t i = 0; i < V::dimension; ++i) {
            result[i] = Conv<Scalar>::to(v[i]);
        }
        return std::move(result);
    }
};

// Matrices as tuples of rows.
template <typename M>
struct MatrixConv {
    using Row = decltype(std::declval<M>().GetRow(0));
    // Row is the matrix's row vector type, so each row is checked for length and number type like
    // a vector; a 4x4 matrix takes four 4-element tuples.
    static M from(py::handle value, const std::string& type) {
        py::sequence rows = items(value, M::numRows, type);
        M result;
        for (size_t r = 0; r < M::numRows; ++r) {
            result.SetRow(static_cast<int>(r), VecConv<Row>::from(rows[r], type));
        }
        return result;
    }
    static py::object to(const M& m) {
        py::tuple result(M::numRows);
        for (size_t r = 0; r < M::numRows; ++r) {
            result[r] = VecConv<Row>::to(m.GetRow(static_cast<int>(r)));
        }
        return std::move(result);
    }
};

// Quaternions as (real, i, j, k), the order of the quaternion texts of frames.
template <typename Q>
struct QuatConv {
    using Scalar = typename Q::ScalarType;
    // The first element is the real part and the next three the imaginary i, j, k; to() writes
    // them back in the same order, so a round trip keeps them.
    static Q from(py::handle value, const std::string& type) {
        py::sequence parts = items(value, 4, type);
        return Q(Conv<Scalar>::from(parts[0], type), Conv<Scalar>::from(parts[1], type),
                 Conv<Scalar>::from(parts[2], type), Conv<Scalar>::from(parts[3], type));
    }
    static py::object to(const Q& q) {
        const auto& im = q.GetImaginary();
        return py::make_tuple(Conv<Scalar>::to(q.GetReal()), Conv<Scalar>::to(im[0]),
                              Conv<Scalar>::to(im[1]), Conv<Scalar>::to(im[2]));
    }
};

// Binds each Gf type to its converter family; every C++ type used in the value type list below
// needs a Conv, or that template has no definition and the build fails.
#define EMBEDDED_STAGE_GF_CONV(type, kind) \
    template <>                            \
    struct Conv<type> : kind<type> {};
EMBEDDED_STAGE_GF_CONV(GfVec2i, VecConv)
EMBEDDED_STAGE_GF_CONV(GfVec3i, VecConv)
EMBEDDED_STAGE_GF_CONV(GfVec4i, VecConv)
EMBEDDED_STAGE_GF_CONV(GfVec2h, VecConv)
EMBEDDED_STAGE_GF_CONV(GfVec3h, VecConv)
EMBEDDED_STAGE_GF_CONV(GfVec4h, VecConv)
EMBEDDED_STAGE_GF_CONV(GfVec2f, VecConv)
EMBEDDED_STAGE_GF_CONV(GfVec3f, VecConv)
EMBEDDED_STAGE_GF_CONV(GfVec4f, VecConv)
EMBEDDED_STAGE_GF_CONV(GfVec2d, VecConv)
EMBEDDED_STAGE_GF_CONV(GfVec3d, VecConv)
EMBEDDED_STAGE_GF_CONV(GfVec4d, VecConv)
EMBEDDED_STAGE_GF_CONV(GfMatrix2d, MatrixConv)
EMBEDDED_STAGE_GF_CONV(GfMatrix3d, MatrixConv)
EMBEDDED_STAGE_GF_CONV(GfMatrix4d, MatrixConv)
EMBEDDED_STAGE_GF_CONV(GfQuath, QuatConv)
EMBEDDED_STAGE_GF_CONV(GfQuatf, QuatConv)
EMBEDDED_STAGE_GF_CONV(GfQuatd, QuatConv)
#undef EMBEDDED_STAGE_GF_CONV

template <typename T>
struct Conv<VtArray<T>> {
    // Any length, empty included; elements are converted one by one, so the first bad element
    // raises and no value is returned.
    static VtArray<T> from(py::handle value, const std::string& type) {
        py::sequence sequence = items(value, 0, type);
        VtArray<T> result;
        for (py::handle item : sequence) {
            result.push_back(Conv<T>::from(item, type));
        }
        return result;
    }
    // Arrays come back as Python lists, while vectors, matrices and quaternions come back as
    // tuples.
    static py::object to(const VtArray<T>& values) {
        py::list result;
        for (size_t i = 0; i < values.size(); ++i) {
            result.append(Conv<T>::to(static_cast<T>(values[i])));
        }
        return std::move(result);
    }
};

// A type-erased pair so one table can map a value type name to the right template instances: from
// builds a VtValue, to reads one back.
struct Converter {
    VtValue (*from)(py::handle, const std::string&);
    py::object (*to)(const VtValue&);
};

template <typename T>
VtValue fromPython(py::handle value, const std::string& type) {
    return VtValue(Conv<T>::from(value, type));
}

// Gives None rather than raising when the VtValue holds another C++ type.
template <typename T>
py::object toPython(const VtValue& value) {
    return value.IsHolding<T>() ? Conv<T>::to(value.UncheckedGet<T>()) : py::none();
}

// Every scalar value type with the C++ type of its values; each has an array type too.
#define EMBEDDED_STAGE_VALUE_TYPES(X) \
    X(Bool, bool)                     \
    X(UChar, uint8_t)                 \
    X(Int, int)                       \
    X(UInt, uint32_t)                 \
    X(Int64, int64_t)                 \
    X(UInt64, uint64_t)               \
    X(Half, GfHalf)                   \
    X(Float, float)                   \
    X(Double, double)                 \
    X(TimeCode, SdfTimeCode)          \
    X(String, std::string)            \
    X(Token, TfToken)                 \
    X(Asset, SdfAssetPath)            \
    X(Int2, GfVec2i)                  \
    X(Int3, GfVec3i)                  \
    X(Int4, GfVec4i)                  \
    X(Half2, GfVec2h)                 \
    X(Half3, GfVec3h)                 \
    X(Half4, GfVec4h)                 \
    X(Float2, GfVec2f)                \
    X(Float3, GfVec3f)                \
    X(Float4, GfVec4f)                \
    X(Double2, GfVec2d)               \
    X(Double3, GfVec3d)               \
    X(Double4, GfVec4d)               \
    X(Point3h, GfVec3h)               \
    X(Point3f, GfVec3f)               \
    X(Point3d, GfVec3d)               \
    X(Vector3h, GfVec3h)              \
    X(Vector3f, GfVec3f)              \
    X(Vector3d, GfVec3d)              \
    X(Normal3h, GfVec3h)              \
    X(Normal3f, GfVec3f)              \
    X(Normal3d, GfVec3d)              \
    X(Color3h, GfVec3h)               \
    X(Color3f, GfVec3f)               \
    X(Color3d, GfVec3d)               \
    X(Color4h, GfVec4h)               \
    X(Color4f, GfVec4f)               \
    X(Color4d, GfVec4d)               \
    X(TexCoord2h, GfVec2h)            \
    X(TexCoord2f, GfVec2f)            \
    X(TexCoord2d, GfVec2d)            \
    X(TexCoord3h, GfVec3h)            \
    X(TexCoord3f, GfVec3f)            \
    X(TexCoord3d, GfVec3d)            \
    X(Quath, GfQuath)                 \
    X(Quatf, GfQuatf)                 \
    X(Quatd, GfQuatd)                 \
    X(Matrix2d, GfMatrix2d)           \
    X(Matrix3d, GfMatrix3d)           \
    X(Matrix4d, GfMatrix4d)           \
    X(Frame4d, GfMatrix4d)

// Finds the converter for a value type name by its token; nullptr for the invalid type name and
// for any name without an entry.
const Converter* converterFor(const SdfValueTypeName& type) {
    // Filled once, on first call, as a function-local static and never deleted; each listed type
    // adds two entries, the scalar and its Array name, e.g. color3f and color3f[].
    static const auto* converters = [] {
        auto* table = new std::unordered_map<TfToken, Converter, TfToken::HashFunctor>();
#define EMBEDDED_STAGE_CONVERTER(member, cppType)                                                  \
    (*table)[SdfValueTypeNames->member.GetAsToken()] = {&fromPython<cppType>, &toPython<cppType>}; \
    (*table)[SdfValueTypeNames->member##Array.GetAsToken()] = {&fromPython<VtArray<cppType>>,      \
                                                               &toPython<VtArray<cppType>>};
        // Role types such as Color3f, Point3f and Normal3f share GfVec3f, so they share converter
        // functions but keep their own keys; Frame4d reuses GfMatrix4d.
        EMBEDDED_STAGE_VALUE_TYPES(EMBEDDED_STAGE_CONVERTER)
#undef EMBEDDED_STAGE_CONVERTER
        return table;
    }();
    if (!type) {
        return nullptr;
    }
    auto it = converters->find(type.GetAsToken());
    return it == converters->end() ? nullptr : &it->second;
}

// None when the type has no converter, so reading an attribute of such a type gives None instead
// of raising.
py::object toPythonValue(const VtValue& value, const SdfValueTypeName& type) {
    const Converter* converter = converterFor(type);
    return converter ? converter->to(value) : py::none();
}

// ---- stages and prims by id and path ----

UsdStageRefPtr stageById(long int stageId) {
    // Ids are those of the process-wide cache, so a stage inserted elsewhere in the process is
    // reachable here too.
    UsdStageRefPtr stage = UsdUtilsStageCache::Get().Find(UsdStageCache::Id::FromLongInt(stageId));
    if (!stage) {
        fail("no stage with id " + std::to_string(stageId) + " in the stage cache");
    }
    return stage;
}

SdfPath primPath(const std::string& text) {
    // Refuses the empty string, relative paths and "/", the pseudo-root: "World" and "/" raise
    // while "/World/Cube" passes.
    if (!SdfPath::IsValidPathString(text) || text.empty() || text[0] != '/' || text == "/") {
        fail("'" + text + "' is not an absolute prim path");
    }
    return SdfPath(text);
}

UsdPrim primAt(long int stageId, const std::string& path) {
    UsdPrim prim = stageById(stageId)->GetPrimAtPath(primPath(path));
    // Invalid covers a missing prim, a removed one and one under an inactive ancestor, all
    // reported with the same message.
    if (!prim.IsValid()) {
        fail("no prim at '" + path + "' on stage " + std::to_string(stageId));
    }
    return prim;
}

usdrt::UsdAttribute runtimeAttribute(long int stageId, const std::string& path,
                                     const std::string& name) {
    // Called for its checks only: a bad id, bad path or missing prim raises here before the
    // runtime layer is touched, and the returned prim is dropped.
    primAt(stageId, path);  // the same errors as the other functions
    // The runtime stage is attached with the cache id itself, so both layers name the stage by the
    // same number.
    const usdrt::UsdStageRefPtr runtime =
        usdrt::UsdStage::Attach(omni::fabric::UsdStageId(stageId));
    const usdrt::UsdPrim prim = runtime->GetPrimAtPath(usdrt::SdfPath(path), true);
    return prim.GetAttribute(usdrt::TfToken(name));
}

// ---- module functions ----

long int createStage() {
    // CreateInMemory gets its default identifier, so every stage made here carries the same
    // identifier and differs only by cache id.
    return UsdUtilsStageCache::Get().Insert(UsdStage::CreateInMemory()).ToLongInt();
}

void eraseStage(long int stageId) {
    // An unknown or already erased id raises; ids are never reused, so a stale id never reaches
    // another stage.
    if (!UsdUtilsStageCache::Get().Erase(UsdStageCache::Id::FromLongInt(stageId))) {
        fail("no stage with id " + std::to_string(stageId) + " in the stage cache");
    }
}

std::vector<long int> stageIds() {
    std::vector<long int> ids;
    // Ids follow the cache's insertion order, with each stage's id looked up again by pointer.
    for (const UsdStageRefPtr& stage : UsdUtilsStageCache::Get().GetAllStages()) {
        ids.push_back(UsdUtilsStageCache::Get().GetId(stage).ToLongInt());
    }
    return ids;
}

void definePrim(long int stageId, const std::string& path, const std::string& typeName) {
    // An empty typeName keeps an existing prim's type; DefinePrim also defines missing ancestors,
    // and an invalid prim is its only failure reported here.
    if (!stageById(stageId)->DefinePrim(primPath(path), TfToken(typeName)).IsValid()) {
        fail("could not define '" + path + "' (is an ancestor inactive?)");
    }
}

bool removePrim(long int stageId, const std::string& path) {
    // False, not an error, when nothing is at the path; primPath has already refused "/".
    return stageById(stageId)->RemovePrim(primPath(path));
}

std::vector<std::string> primPaths(long int stageId) {
    std::vector<std::string> paths;
    // TraverseAll rather than Traverse, so inactive prims and prims that are not "def" appear too.
    for (const UsdPrim& prim : stageById(stageId)->TraverseAll()) {
        paths.push_back(prim.GetPath().GetString());
    }
    return paths;
}

void setAttribute(long int stageId, const std::string& path, const std::string& name,
                  const std::string& typeName, py::handle value) {
    const UsdPrim prim = primAt(stageId, path);
    // Names are the .usda spellings, e.g. "float3" or "token[]"; anything else gives the invalid
    // type name, which converts to false.
    const SdfValueTypeName type = SdfSchema::GetInstance().FindType(typeName);
    if (!type) {
        fail("unknown value type '" + typeName + "'");
    }
    if (!SdfPath::IsValidNamespacedIdentifier(name)) {
        fail("'" + name + "' is not an attribute name");
    }
    const UsdAttribute existing = prim.GetAttribute(TfToken(name));
    // CreateAttribute would return the existing attribute with its old type and Set would then
    // refuse the value, so a type change is refused here with a message naming both types.
    if (existing.IsValid() && existing.GetTypeName() != type) {
        fail("attribute '" + name + "' of '" + path + "' has type '" +
             existing.GetTypeName().GetAsToken().GetString() + "', not '" + typeName + "'");
    }
    // Converted before the attribute is created, so a bad value raises without leaving a new
    // attribute behind; e.g. "float3" with (1, 2, 3) gives a GfVec3f.
    const VtValue converted = converterFor(type)->from(value, typeName);
    const UsdAttribute attribute = prim.CreateAttribute(TfToken(name), type);
    // Both an invalid attribute and a refused Set end in the same message.
    if (!attribute.IsValid() || !attribute.Set(converted)) {
        fail("could not set '" + name + "' of '" + path + "'");
    }
}

py::object getAttribute(long int stageId, const std::string& path, const std::string& name) {
    const UsdAttribute attribute = primAt(stageId, path).GetAttribute(TfToken(name));
    VtValue value;
    // A missing attribute and one without an authored value both give None; a bad stage id or prim
    // path still raises.
    if (!attribute.IsValid() || !attribute.Get(&value)) {
        return py::none();
    }
    // Converted by the attribute's declared type, so a color3f comes back as a tuple of three
    // floats.
    return toPythonValue(value, attribute.GetTypeName());
}

py::object getRuntimeAttribute(long int stageId, const std::string& path, const std::string& name) {
    const usdrt::UsdAttribute attribute = runtimeAttribute(stageId, path, name);
    VtValue value;
    if (!attribute.IsValid() || !attribute.Get(&value)) {
        return py::none();
    }
    // The runtime's type name is mapped to the USD value type name, so one converter table serves
    // both layers.
    return toPythonValue(value, attribute.GetTypeName()._GetUsdType());
}

py::object worldMatrix(long int stageId, const std::string& path) {
    // Reads the world matrix the runtime layer holds for the prim; None when the runtime has no
    // valid attribute of that name or no value.
    const usdrt::UsdAttribute attribute =
        runtimeAttribute(stageId, path, "omni:fabric:worldMatrix");
    usdrt::GfMatrix4d matrix;
    if (!attribute.IsValid() || !attribute.Get(&matrix)) {
        return py::none();
    }
    py::list values;
    // Flattened row by row: element r, c lands at index r*4 + c, so row 3 occupies items 12 to 15.
    for (size_t r = 0; r < 4; ++r) {
        for (size_t c = 0; c < 4; ++c) {
            values.append(py::float_(matrix[r][c]));
        }
    }
    return std::move(values);
}

bool isActive(long int stageId, const std::string& path) {
    // An inactive prim is still found, since only an inactive ancestor hides a prim, so this can
    // return False; a prim below an inactive one raises instead.
    return primAt(stageId, path).IsActive();
}

void setActive(long int stageId, const std::string& path, bool active) {
    // SetActive's result is not checked; after deactivation the prim's descendants are unreachable
    // through primAt until it is activated again.
    primAt(stageId, path).SetActive(active);
}

std::vector<std::pair<std::string, std::string>> references(long int stageId,
                                                            const std::string& path) {
    std::vector<std::pair<std::string, std::string>> result;
    SdfReferenceListOp authored;
    // With no authored references GetMetadata returns false and the list op stays empty, so the
    // result is an empty list, not an error.
    primAt(stageId, path).GetMetadata(TfToken("references"), &authored);
    // GetAppliedItems gives the single list that results from applying the list op; each reference
    // is returned as its asset path and its prim path as text.
    for (const SdfReference& reference : authored.GetAppliedItems()) {
        result.emplace_back(reference.GetAssetPath(), reference.GetPrimPath().GetString());
    }
    return result;
}

std::string variantSelection(long int stageId, const std::string& path,
                             const std::string& setName) {
    // An empty string when nothing is selected; the set need not exist on the prim for this to
    // succeed.
    return primAt(stageId, path).GetVariantSet(setName).GetVariantSelection();
}

void setVariantSelection(long int stageId, const std::string& path, const std::string& setName,
                         const std::string& variant) {
    // Any false result from SetVariantSelection is reported with this one message about the set
    // name.
    if (!primAt(stageId, path).GetVariantSet(setName).SetVariantSelection(variant)) {
        fail("'" + setName + "' is not a variant set name");
    }
}

void addVariantSet(long int stageId, const std::string& path, const std::string& setName,
                   const std::vector<std::string>& variants) {
    const UsdPrim prim = primAt(stageId, path);
    // All names are checked before anything is authored, so a bad variant name leaves the prim
    // without the new set.
    if (!SdfPath::IsValidIdentifier(setName)) {
        fail("'" + setName + "' is not a variant set name");
    }
    for (const std::string& variant : variants) {
        if (!SdfPath::IsValidIdentifier(variant)) {
            fail("'" + variant + "' is not a variant name");
        }
    }
    // An existing set is kept and the variants are added to it; AddVariant's results are not
    // checked.
    UsdVariantSet set = prim.GetVariantSets().AddVariantSet(setName);
    for (const std::string& variant : variants) {
        set.AddVariant(variant);
    }
}

std::string exportUsda(long int stageId) {
    const UsdStageRefPtr stage = stageById(stageId);
    // Runtime values are written back to the USD stage first, so the exported text includes values
    // changed in the runtime layer.
    usdrt::UsdStage::Attach(omni::fabric::UsdStageId(stageId))->WriteToStage();
    // The root layer's opinions as authored: inactive pool prims and references included, where
    // an export of the composed stage would leave out everything inactive.
    std::string text;
    stage->GetRootLayer()->ExportToString(&text);
    return text;
}

}  // namespace

PYBIND11_MODULE(embedded_stage, m) {
    m.doc() = "In-memory USD stages in the process's stage cache, for tests and the demo";
    // This module plays the application: as Kit does, it runs the plugin framework and loads the
    // Fabric runtime's plugin, whose token and path services the runtime layer takes.
    carb::Framework* framework = carb::acquireFramework("embedded_stage", carb::kFrameworkVersion);
    // The plugin is looked up by file name in the framework's own directory.
    const std::string fabricPlugin = carb::getFrameworkDirectory() + "/libomni.fabric.plugin.so";
    // Raising here makes the module's import fail with RuntimeError, so no module is created
    // without the Fabric plugin.
    if (framework == nullptr || !framework->loadPlugin(fabricPlugin.c_str())) {
        throw std::runtime_error("embedded_stage: cannot load the Fabric plugin " + fabricPlugin);
    }
    m.def("create_stage", &createStage, "A new in-memory stage in the stage cache; its id");
    m.def("erase_stage", &eraseStage, py::arg("stage_id"));
    m.def("stage_ids", &stageIds, "Ids of every stage in the stage cache");
    // type_name defaults to the empty string, which keeps an existing prim's type.
    m.def("define_prim", &definePrim, py::arg("stage_id"), py::arg("path"),
          py::arg("type_name") = "");
    m.def("remove_prim", &removePrim, py::arg("stage_id"), py::arg("path"));
    m.def("prim_paths", &primPaths, py::arg("stage_id"),
          "Every prim on the stage, inactive ones included, depth first");
    // Every failure, from stage id to value conversion, reaches Python as ValueError.
    m.def("set_attribute", &setAttribute, py::arg("stage_id"), py::arg("prim_path"),
          py::arg("name"), py::arg("type_name"), py::arg("value"),
          "Creates the attribute when missing and authors its value");
    m.def("get_attribute", &getAttribute, py::arg("stage_id"), py::arg("prim_path"),
          py::arg("name"), "The authored value, or None");
    m.def("get_runtime_attribute", &getRuntimeAttribute, py::arg("stage_id"), py::arg("prim_path"),
          py::arg("name"), "The runtime layer's value, or None");
    m.def("world_matrix", &worldMatrix, py::arg("stage_id"), py::arg("prim_path"),
          "The runtime world matrix as 16 floats, row by row, or None");
    m.def("is_active", &isActive, py::arg("stage_id"), py::arg("prim_path"));
    m.def("set_active", &setActive, py::arg("stage_id"), py::arg("prim_path"), py::arg("active"));
    m.def("references", &references, py::arg("stage_id"), py::arg("prim_path"),
          "The prim's references as (asset path, prim path)");
    m.def("variant_selection", &variantSelection, py::arg("stage_id"), py::arg("prim_path"),
          py::arg("set_name"), "The selected variant, or an empty string");
    m.def("set_variant_selection", &setVariantSelection, py::arg("stage_id"), py::arg("prim_path"),
          py::arg("set_name"), py::arg("variant"));
    m.def("add_variant_set", &addVariantSet, py::arg("stage_id"), py::arg("prim_path"),
          py::arg("set_name"), py::arg("variants"));
    m.def("export_usda", &exportUsda, py::arg("stage_id"),
          "The stage as .usda text, runtime values written back first");
}
