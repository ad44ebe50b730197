// PopulationFaultReports: logs faults that repeat across elements (an attribute no prim has, ids
// that are not prim names) once per population and fault, then with a count at every power of
// ten. Application thread only; never fails.
#pragma once

#include <string_view>

#include <quorvel/connector/FaultTally.h>
#include <quorvel/connector/UsdrtInclude.h>

namespace QuorvelOmniverseConnector {

class PopulationFaultReports {
  public:
    // A write to an attribute the prim does not have. `element` empty: the prim's own path names
    // the element.
    void missingAttribute(const usdrt::UsdPrim& prim, std::string_view attribute,
                          std::string_view element, std::string_view population,
                          std::string_view pathInsidePrim);
    // An element id that is not a valid absolute prim path.
    void badElementPath(std::string_view primPath, std::string_view population);

  private:
    FaultTally _missingAttributes;
    FaultTally _badElementPaths;
};

}  // namespace QuorvelOmniverseConnector
