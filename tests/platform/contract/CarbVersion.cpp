// carb/Version.h as documented: a plain two-field record, hex helpers, comparisons and the
// three-argument compatibility check.
#include <carb/Version.h>

#include <type_traits>

// Both traits together allow the record to be copied bytewise, for example with memcpy.
static_assert(std::is_standard_layout_v<carb::Version> &&
              std::is_trivially_copyable_v<carb::Version>);
static_assert(std::is_same_v<decltype(carb::Version::major), uint32_t>);
static_assert(std::is_same_v<decltype(carb::Version::minor), uint32_t>);
// Two uint32_t fields make exactly 8 bytes, so an added field or padding would fail this.
static_assert(sizeof(carb::Version) == 8);
static_assert(std::is_same_v<decltype(carb::isVersionSemanticallyCompatible("name", carb::Version{},
                                                                            carb::Version{})),
                             bool>);
// A call through the function's pointer type with only two Versions must not compile, so every
// caller passes the name first.
static_assert(!std::is_invocable_v<decltype(&carb::isVersionSemanticallyCompatible), carb::Version,
                                   carb::Version>,
              "no two-argument form");
// The majors match in both pairs, so the minor field alone decides each comparison.
static_assert(carb::Version{0, 6} < carb::Version{0, 7} &&
              carb::Version{1, 0} != carb::Version{1, 1});
// Only the round trip for {2, 3} is checked, not the hex encoding itself.
static_assert(carb::fromHexVersion(carb::toHexVersion({2, 3})) == carb::Version{2, 3});
