// carb::Version: a framework or interface version, and the semantic compatibility check between
// a requested minimum and a candidate. Plain data and pure functions; any thread; no failures.
#pragma once

#include <cstdint>

namespace carb {

// Follows: major/minor, the hex form and the comparisons. Leaves out: nothing the callers use.
struct Version {
    uint32_t major;
    uint32_t minor;
};

constexpr bool operator==(const Version& a, const Version& b) {
    return a.major == b.major && a.minor == b.minor;
}
constexpr bool operator!=(const Version& a, const Version& b) {
    return !(a == b);
}
constexpr bool operator<(const Version& a, const Version& b) {
    return a.major < b.major || (a.major == b.major && a.minor < b.minor);
}
constexpr bool operator<=(const Version& a, const Version& b) {
    return !(b < a);
}

constexpr uint32_t toHexVersion(const Version& v) {
    return v.major << 16 | (v.minor & 0xffffu);
}
constexpr Version fromHexVersion(uint32_t hex) {
    return Version{hex >> 16, hex & 0xffffu};
}

// A candidate satisfies a request for `minimum` when the majors match and it is not older.
// Leaves out: the warning the platform writes for differing minors under major 0.
inline bool isVersionSemanticallyCompatible(const char* name, const Version& minimum,
                                            const Version& candidate) {
    static_cast<void>(name);
    return minimum.major == candidate.major && !(candidate < minimum);
}

}  // namespace carb
