// UsdaWriter: writes a BakedAnimation as a .usda layer (time samples, references, variant
// selections) into an OutputFile's temporary file. One thread; false + error() on failure.
#pragma once

#include "BakedAnimation.h"

#include "../common/OutputFile.h"

#include <ostream>
#include <string>

namespace QuorvelOmniverseConnector {

class UsdaWriter {
  public:
    // The layer as .usda text.
    static void write(const BakedAnimation& animation, std::ostream& out);
    // Writes it into `output`'s created temporary file and closes it; the caller commits it.
    // When this fails the temporary file is removed.
    bool writeFile(const BakedAnimation& animation, OutputFile& output);

    const std::string& error() const { return _error; }

  private:
    std::string _error;
};

}  // namespace QuorvelOmniverseConnector
