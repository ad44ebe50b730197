#include <quorvel/connector/PopulationFaultReports.h>

#include <cstdint>
#include <string>

#include <quorvel/connector/Logging.h>

namespace QuorvelOmniverseConnector {

namespace {

std::string_view ownerName(std::string_view population) {
    return population.empty() ? std::string_view("static prims") : population;
}

}  // namespace

void PopulationFaultReports::badElementPath(std::string_view primPath,
                                            std::string_view population) {
    uint64_t count = 0;
    if (!_badElementPaths.count(population, "id", count)) {
        return;
    }
    const std::string_view owner = ownerName(population);
    // Said as the lookup's own step: the line names the operation that was asked.
    SimpleLogger line("error", "getOrCreatePrim", __LINE__);
    if (count == 1) {
        line << "Could not make the prim of element " << primPath
             << ": not a valid absolute prim path (further items of " << owner
             << " naming such elements are counted)";
    } else {
        line << count << " items of " << owner
             << " named elements that are not valid absolute prim paths so far";
    }
}

void PopulationFaultReports::missingAttribute(const usdrt::UsdPrim& prim,
                                              std::string_view attribute, std::string_view element,
                                              std::string_view population,
                                              std::string_view pathInsidePrim) {
    // Counted per population and attribute: a model may write it to every element of every
    // frame, and elements come and go by the thousand.
    std::string fault(pathInsidePrim);
    if (!fault.empty()) {
        fault += ' ';
    }
    fault += attribute;
    uint64_t count = 0;
    if (!_missingAttributes.count(population, fault, count)) {
        return;
    }
    const std::string_view owner = ownerName(population);
    // Said as the write's own step: the line names the operation that was asked.
    SimpleLogger line("info", "applyOperation", __LINE__);
    line << "Attribute was not found: " << attribute << std::endl;
    if (count == 1) {
        const std::string where =
            element.empty() ? prim.GetPath().GetString() : std::string(element);
        line << "(element " << where << pathInsidePrim << " of " << owner
             << "; further misses there are counted)";
    } else {
        line << "(" << count << " times on " << owner << pathInsidePrim << " so far)";
    }
}

}  // namespace QuorvelOmniverseConnector
