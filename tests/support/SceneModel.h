// SceneModel: a small reference model of what a scene's frames must show, the generator of those
// frames (random, as the simulator's documents) and the check of a stage against the model.
// Test thread only; a check reports the differences it found as text ("" when none).
#pragma once

#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <quorvel/connector/UsdInclude.h>
#include <quorvel/connector/UsdrtInclude.h>

namespace qvtest {

class SceneModel {
  public:
    // Whether the USD library in use composes references (the real one does, the stand-in not).
#ifdef PXR_VERSION
    static constexpr bool kComposes = true;
#else
    static constexpr bool kComposes = false;
#endif

    // A pooled population (its pool smaller than its ids, so it grows), one without a pool whose
    // elements live at their own paths below a parent the connector has to make, and a static
    // prim of the scene.
    static constexpr const char* kPooled = "/World/Pop/";
    static constexpr const char* kFree = "/World/Free/";
    static constexpr const char* kFreeParent = "/World/Free";
    static constexpr const char* kStatic = "/World/Static";

    // `composes`: the USD library composes references, so prims and variant sets of the shape an
    // element references are found below and on its prim (the real library does, the stand-in
    // does not); otherwise those items are generated all the same but not checked.
    SceneModel(unsigned seed, bool composes);

    static std::string sceneParams();
    // What the scene offers before a session: "/World", the referenced shape "/cube" with a prim
    // "Body" below it, a variant set on each of the two, and the static prim with its attribute.
    static void authorStage(const pxr::UsdStageRefPtr& stage);

    // The next frame document: ids join and leave, values change; a full frame (asked, or now
    // and then at random) lists every value. The model takes the frame as it makes it.
    std::string nextFrame(bool full);

    // Element path -> the prim that shows it.
    using Shown = std::map<std::string, std::string>;
    // Which prim shows which element, read off the stage alone: the active prims under the
    // session root and below the unpooled population's parent, told apart by their positions.
    Shown shownByPosition(const pxr::UsdStageRefPtr& stage,
                          const usdrt::UsdStageRefPtr& runtimeStage) const;
    // The stage against the model. `pending`: elements whose values are still held back (just
    // created); their prims must be there, their values are not checked.
    std::string compare(const pxr::UsdStageRefPtr& stage, const usdrt::UsdStageRefPtr& runtimeStage,
                        const Shown& shown, const std::set<std::string>& pending = {}) const;

    size_t liveCount() const {
        return _live.size();
    }

  private:
    struct Element {
        std::string population;
        int number = 0;  // identifies the element in its position
        int moves = 0;   // changes its position
        std::string visibility;
        int body = 0;
        std::string size;
        std::string look;
    };

    double positionOf(const Element& element) const;
    void randomize(Element& element, bool all);

    std::mt19937 _random;
    bool _composes;
    int _nextId = 0;
    std::map<std::string, Element> _live;  // by element path
    std::optional<int> _static;
};

}  // namespace qvtest
