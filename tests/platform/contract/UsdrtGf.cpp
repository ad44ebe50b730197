// usdrt/gf/half.h, vec.h, matrix.h, quat.h as documented: aliases of omni::math::linalg types,
// defaulted constructors that leave components unset, explicit half-to-float, no scalar matrix
// constructor on the sized matrices, quaternions real part first and stored last.
#include <usdrt/gf/half.h>
#include <usdrt/gf/matrix.h>
#include <usdrt/gf/quat.h>
#include <usdrt/gf/vec.h>

#include <type_traits>

using namespace omni::math::linalg;

// GfHalf is the linalg half itself, so either name selects the same overload.
static_assert(std::is_same_v<usdrt::GfHalf, half>);
static_assert(std::is_convertible_v<float, half>, "implicit from float");
static_assert(std::is_constructible_v<half, double> && std::is_constructible_v<half, int>);
static_assert(!std::is_convertible_v<half, float> && std::is_constructible_v<float, half>,
              "reading a half as float needs an explicit cast");
// On a non-const half, bits() is a reference to the raw 16-bit storage, so writing through it
// changes the value.
static_assert(std::is_same_v<decltype(std::declval<half&>().bits()), uint16_t&>);

static_assert(std::is_same_v<usdrt::GfVec3f, vec3<float>>);
static_assert(std::is_same_v<usdrt::GfVec2h, vec2<half>> &&
              std::is_same_v<usdrt::GfVec4i, vec4<int>>);
static_assert(std::is_base_of_v<base_vec<double, 3>, usdrt::GfVec3d>);
// A default-constructed vector holds indeterminate components; write `GfVec3f(0.0f)` or give all
// three when zeros are needed.
static_assert(std::is_trivially_default_constructible_v<usdrt::GfVec3f>, "components left unset");
// The one-float constructor is explicit: `GfVec3f v = 1.0f;` fails to compile while
// `GfVec3f(1.0f)` compiles.
static_assert(!std::is_convertible_v<float, usdrt::GfVec3f> &&
              std::is_constructible_v<usdrt::GfVec3f, float>);
static_assert(std::is_constructible_v<usdrt::GfVec3f, float, float, float>);
// The dimension is a compile-time member, here 4.
static_assert(usdrt::GfVec4d::dimension == 4);

static_assert(std::is_same_v<usdrt::GfMatrix4d, matrix4<double>>);
static_assert(std::is_same_v<usdrt::GfMatrix3d, matrix3<double>>);
static_assert(std::is_base_of_v<base_matrix<double, 4>, usdrt::GfMatrix4d>);
static_assert(std::is_trivially_default_constructible_v<usdrt::GfMatrix4d>, "entries left unset");
// The base's explicit scalar constructor does not carry over to matrix4, so an identity comes from
// SetIdentity instead.
static_assert(!std::is_constructible_v<usdrt::GfMatrix4d, double>, "no scalar constructor");
static_assert(!std::is_convertible_v<double, base_matrix<double, 4>> &&
                  std::is_constructible_v<base_matrix<double, 4>, double>,
              "the base's scalar constructor is explicit");
// Sixteen doubles fill the 4x4 matrix entry by entry.
static_assert(std::is_constructible_v<usdrt::GfMatrix4d, double, double, double, double, double,
                                      double, double, double, double, double, double, double,
                                      double, double, double, double>);
// Indexing a non-const matrix yields a double pointer into its entries, so m[i][j] reaches one
// entry.
static_assert(std::is_same_v<decltype(std::declval<usdrt::GfMatrix4d&>()[0]), double*>);
// SetIdentity returns the base type by reference, so a call chained after it sees base_matrix, not
// GfMatrix4d.
static_assert(std::is_same_v<decltype(std::declval<usdrt::GfMatrix4d&>().SetIdentity()),
                             base_matrix<double, 4>&>);

static_assert(std::is_same_v<usdrt::GfQuatf, quat<float>>);
static_assert(std::is_trivially_default_constructible_v<usdrt::GfQuatd>);
static_assert(!std::is_convertible_v<double, usdrt::GfQuatd>);
// The returned vec3 is a copy; changing it leaves the quaternion as it was.
static_assert(
    std::is_same_v<decltype(std::declval<const usdrt::GfQuatf&>().GetImaginary()), vec3<float>>,
    "the imaginary part by value");
// 16 bytes are four floats with no padding; 128 bytes are 16 doubles of 8 bytes each.
static_assert(sizeof(usdrt::GfQuatf) == 16 && sizeof(usdrt::GfMatrix4d) == 128);
