// UsdValueText: a USD value as .usda value text plus its .usda type name, for the value types
// the scene updater writes. Pure functions, any thread; false for a type it does not know.
#pragma once

#include <quorvel/connector/UsdInclude.h>

#include <string>

namespace QuorvelOmniverseConnector {

class UsdValueText {
  public:
    UsdValueText() = delete;

    // Fills `text` ("(1, 2.5, 3)", "\"a \\\"b\\\"\"", ...) and `type` ("float3", "string", ...).
    // bool and uchar values come out as int ("1" / "0" for bool): not every reader takes time
    // samples of those two types.
    static bool format(const VtValue& value, std::string& text, std::string& type);
    // A number as the shortest text that reads back to the same value.
    static std::string number(double value);
    static std::string number(float value);
    // A string or token value, quoted and escaped as .usda writes it.
    static std::string quoted(const std::string& text);
};

}  // namespace QuorvelOmniverseConnector
