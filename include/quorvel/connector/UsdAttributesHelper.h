// UsdAttributesHelper: value texts of 2-, 3- and 4-component vectors as Gf double vectors.
// Free functions for any thread; an empty text or a list that fails to convert raises
// std::out_of_range.
#pragma once

#include <stdexcept>
#include <string>

#include <quorvel/connector/AttributesHelper.h>
#include <quorvel/connector/UsdInclude.h>

namespace QuorvelOmniverseConnector {

namespace detail {

// The numbers of a vector text; a list that fails to convert has no components to give.
template <int N>
void vectorNumbers(std::string& text, double (&numbers)[N]) {
    if (!stringToDoubles(text, N, numbers)) {
        throw std::out_of_range("vector text did not convert: '" + text + "'");
    }
}

}  // namespace detail

inline GfVec2d stringToGfVec2d(std::string& text) {
    double n[2];
    detail::vectorNumbers(text, n);
    return GfVec2d(n[0], n[1]);
}

inline GfVec3d stringToGfVec3d(std::string& text) {
    double n[3];
    detail::vectorNumbers(text, n);
    return GfVec3d(n[0], n[1], n[2]);
}

inline GfVec4d stringToGfVec4d(std::string& text) {
    double n[4];
    detail::vectorNumbers(text, n);
    return GfVec4d(n[0], n[1], n[2], n[3]);
}

}  // namespace QuorvelOmniverseConnector
