// BakedAnimation: what a bake collected: per prim, time samples of its world transform, its
// visibility and its written attributes, and its last variant selections. A plain record filled
// by CaptureBaker and written by UsdaWriter, on one thread; it reports nothing.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace QuorvelOmniverseConnector {

struct BakedAnimation {
    // Time samples as (seconds, value as .usda text). A run of equal values keeps only its
    // first and last sample: exact for held and for linearly interpolated values alike.
    struct Series {
        std::vector<std::pair<double, std::string>> samples;

        void add(double timeCode, const std::string& value) {
            const size_t n = samples.size();
            if (n >= 1 && samples[n - 1].first == timeCode) {
                samples[n - 1].second = value;  // one value per time: the later one holds
                return;
            }
            if (n >= 2 && samples[n - 1].second == value && samples[n - 2].second == value) {
                samples[n - 1].first = timeCode;
                return;
            }
            samples.emplace_back(timeCode, value);
        }
        bool empty() const { return samples.empty(); }
    };

    struct Attribute {
        std::string typeName;  // as .usda spells it ("float", "double3", "token", ...)
        Series series;
    };

    struct Prim {
        // An element the connector made (a prim of its own, referencing the population's
        // assets); otherwise a prim of the scene, or a prim below an element.
        bool element = false;
        bool belowElement = false;
        std::vector<std::string> references;
        bool instanceable = false;
        Series transform;   // world matrix, matrix4d text
        Series visibility;  // "inherited" / "invisible" tokens, quoted
        std::map<std::string, Attribute> attributes;
        std::map<std::string, std::string> variantSelections;  // the last ones seen
    };

    std::map<std::string, Prim> prims;  // by prim path
    // Sample times are seconds since the first frame; the layer multiplies them by this rate.
    double startTimeCode = 0.0;  // seconds, as the samples
    double endTimeCode = 0.0;
    double timeCodesPerSecond = 30.0;
    std::string source;  // the capture file, for the layer's doc text
    size_t frames = 0;
};

}  // namespace QuorvelOmniverseConnector
