// The reference simulator's synthetic frame document for the scene benchmarks: `count` moving
// elements of one pooled population, per element one "position" MTX text and one "qv:color"
// float3 text. Single-threaded benchmark code; no failure cases.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace qvbench {

inline const char* const kPopulation = "/World/Synthetic/";

// Frame `frame` of the motion (positions differ from frame to frame), with document id `id`;
// element ids are `prefix` + "e" + index.
inline std::string syntheticFrame(int count, int frame, long id, bool full,
                                  const std::string& prefix = std::string()) {
    const int side = std::max(1, static_cast<int>(std::ceil(std::sqrt(count))));
    std::string ids;
    std::string entries;
    char buffer[512];
    for (int i = 0; i < count; ++i) {
        const double angle = 0.1 * frame + 0.001 * i;
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        const double x = 2.0 * (i % side) + 0.25 * frame;
        const double z = 2.0 * (i / side);
        const double y = 0.5 + 0.125 * ((i + frame) % 8);
        std::snprintf(buffer, sizeof buffer,
                      "%s{\"id\": \"%se%d\", \"path\": \"\", \"fieldName\": \"position\", "
                      "\"value\": \"MTX:%.4f,0.0000,%.4f,0.0000,0.0000,1.0000,0.0000,0.0000,%.4f,"
                      "0.0000,%.4f,0.0000,%.4f,%.4f,%.4f,1.0000\"},",
                      i ? "," : "", prefix.c_str(), i, c, -s, s, c, x, y, z);
        entries += buffer;
        std::snprintf(buffer, sizeof buffer,
                      "{\"id\": \"%se%d\", \"path\": \"\", \"fieldName\": \"qv:color\", \"value\": "
                      "\"(%.4f, %.4f, %.4f)\"}",
                      prefix.c_str(), i, (i * 7 + frame) % 97 / 96.0, (i * 13 + frame) % 89 / 88.0,
                      (i * 17 + frame) % 83 / 82.0);
        entries += buffer;
        ids += (i ? ",\"" : "\"") + prefix + "e" + std::to_string(i) + "\"";
    }
    return "{\"id\": " + std::to_string(id) + ", \"fullFrame\": " + (full ? "true" : "false") +
           ", \"staticsAttributes\": [], \"staticsVariants\": [], \"populations\": [{\"path\": \"" +
           kPopulation + "\", \"ids\": [" + ids + "], \"attributes\": [" + entries +
           "], \"variants\": []}]}";
}

}  // namespace qvbench
