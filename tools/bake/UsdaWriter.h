// UsdaWriter: writes a BakedAnimation as a .usda layer (time samples, references, variant
// selections) through a temporary name renamed on success. One thread; false + error() on failure.
#pragma once

#include "BakedAnimation.h"

#include <ostream>
#include <string>

namespace QuorvelOmniverseConnector {

class UsdaWriter {
  public:
    // The layer as .usda text.
    static void write(const BakedAnimation& animation, std::ostream& out);
    // Writes it to `path`; nothing is left at `path` when this fails.
    bool writeFile(const BakedAnimation& animation, const std::string& path);

    const std::string& error() const { return _error; }

  private:
    std::string _error;
};

}  // namespace QuorvelOmniverseConnector
