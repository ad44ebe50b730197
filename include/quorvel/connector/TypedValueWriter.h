// TypedValueWriter: parses value texts by the attribute's type name and writes them to the
// runtime stage, "position" texts to a prim's world matrix. Application thread only (one per
// scene updater); malformed numbers raise std::invalid_argument / std::out_of_range.
#pragma once

#include <string>
#include <string_view>

#include <quorvel/connector/UsdrtInclude.h>

namespace QuorvelOmniverseConnector {

class TypedValueWriter {
  public:
    // Writes the text to the attribute, parsed by the attribute's type. False, with nothing
    // written, when the type is not one whose values are written (arrays, role types).
    bool write(usdrt::UsdAttribute& attribute, std::string_view value);

    // A "position" text: its matrix goes to the prim's world matrix; a "WRL" matrix is first
    // scaled row by row by the parent's world scale. Other kinds are ignored. `worldMatrix`, if
    // given, is the prim's world-matrix attribute as an earlier call left it: used while valid,
    // replaced otherwise (a prim moved every frame then skips the attribute's lookup).
    static void writePosition(const usdrt::UsdPrim& prim, std::string_view value,
                              usdrt::UsdAttribute* worldMatrix = nullptr);

  private:
    // How values of the type last seen are written: frames write the same few types over and
    // over, and reading and matching a type text per write adds up.
    usdrt::SdfValueTypeName _type;
    int _kind = -1;  // a ValueKind, or one of the two markers of the source
    // The value text being written, for the conversions that read a string; kept for its size.
    std::string _text;
};

}  // namespace QuorvelOmniverseConnector
