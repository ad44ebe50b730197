// UsdAttributesHelper: value texts of 2-, 3- and 4-component vectors as Gf double vectors.
// Free functions for any thread; a list that fails to convert raises std::out_of_range.
#pragma once

#include <string>
#include <vector>

#include <quorvel/connector/AttributesHelper.h>
#include <quorvel/connector/UsdInclude.h>

namespace QuorvelOmniverseConnector {

// "(x, y)": checked access, so a list that failed (empty) raises std::out_of_range.
inline GfVec2d stringToGfVec2d(std::string& text) {
    const std::vector<double> list = stringToDoubleVector(text, 2);
    return GfVec2d(list.at(0), list.at(1));
}

inline GfVec3d stringToGfVec3d(std::string& text) {
    const std::vector<double> list = stringToDoubleVector(text, 3);
    return GfVec3d(list.at(0), list.at(1), list.at(2));
}

inline GfVec4d stringToGfVec4d(std::string& text) {
    const std::vector<double> list = stringToDoubleVector(text, 4);
    return GfVec4d(list.at(0), list.at(1), list.at(2), list.at(3));
}

}  // namespace QuorvelOmniverseConnector
