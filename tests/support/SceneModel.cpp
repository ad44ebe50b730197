/*
 * Generates random JSON frames for two populations of elements and tracks, in _live, the state
 * each live element should now have. The expected values can then be checked against a USD stage
 * and its runtime stage. nextFrame makes elements join, change and retire, and it emits only the
 * values that changed unless the frame is full or the element has just joined. Each element's x
 * position encodes its number, so shownByPosition can map the prims on the stage back to element
 * paths. compare then lists every mismatch as one text line, and an empty result means the stage
 * matches the model.
 */
#include "SceneModel.h"

#include <cmath>
#include <sstream>

namespace qvtest {

namespace {

// Pooled elements are looked for among this prim's children, and compare requires the count of its
// active children to equal the number of live pooled elements.
const std::string kSessionRoot = "/World/QV_Session";

// Element ids run from idPrefix+0 to idPrefix+(ids-1), and numbers start at firstNumber. Pooled
// elements get numbers 1 to 6 and free ones 100 to 103, so numbers never collide across
// populations.
struct PopulationShape {
    const char* path;
    const char* idPrefix;
    int ids;
    int firstNumber;
};
const PopulationShape kPopulations[] = {
    {SceneModel::kPooled, "e", 6, 1},
    {SceneModel::kFree, "f", 4, 100},
};

std::string quoted(const std::string& text) {
    return '"' + text + '"';
}

// Produces, for example, {"id": "e2", "path": "/Body", "fieldName": "look", "value": "plain"}. An
// empty path means the element itself.
std::string entry(const std::string& id, const std::string& path, const std::string& field,
                  const std::string& value) {
    return "{\"id\": " + quoted(id) + ", \"path\": " + quoted(path) +
           ", \"fieldName\": " + quoted(field) + ", \"value\": " + quoted(value) + "}";
}

// {"a", "b"} becomes "[a, b]", and an empty vector becomes "[]".
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : ", ") + part;
    }
    return "[" + text + "]";
}

// Gf matrices keep the translation in the last row, so [3][0] is the world x. The function returns
// false when the prim is invalid or the attribute yields no matrix.
bool worldX(const usdrt::UsdPrim& prim, double& x) {
    usdrt::GfMatrix4d matrix;
    if (!prim.IsValid() ||
        !usdrt::RtXformable(prim).GetFabricHierarchyWorldMatrixAttr().Get(&matrix)) {
        return false;
    }
    x = matrix[3][0];
    return true;
}

usdrt::UsdPrim runtimePrim(const usdrt::UsdStageRefPtr& runtimeStage, const std::string& path) {
    return runtimeStage->GetPrimAtPath(usdrt::SdfPath(path), true);
}

std::string variantOf(const pxr::UsdStageRefPtr& stage, const std::string& path,
                      const std::string& set) {
    const pxr::UsdPrim prim = stage->GetPrimAtPath(pxr::SdfPath(path));
    // "(no prim)" cannot equal any variant name, so compare reports a missing prim as a mismatch.
    return prim.IsValid() ? prim.GetVariantSet(set).GetVariantSelection() : "(no prim)";
}

}  // namespace

SceneModel::SceneModel(unsigned seed, bool composes) : _random(seed), _composes(composes) {}

std::string SceneModel::sceneParams() {
    return R"({"scenePath": "/Scenes/Model.usd", "popAssets": [)"
           R"({"popName": "/World/Pop/", "popAssets": ["cube"], "instanceable": false,)"
           R"( "popCacheSize": 2},)"
           R"({"popName": "/World/Free/", "popAssets": ["cube"], "instanceable": false,)"
           R"( "popCacheSize": 0}]})";
}

// Builds the asset "/cube" with a child "Body", gives each a variant set that starts on its first
// variant, and marks both qv:count attributes with -1 as their authored value.
void SceneModel::authorStage(const pxr::UsdStageRefPtr& stage) {
    stage->DefinePrim(pxr::SdfPath("/World"), pxr::TfToken("Xform"));
    pxr::UsdPrim cube = stage->DefinePrim(pxr::SdfPath("/cube"), pxr::TfToken("Xform"));
    pxr::UsdPrim body = stage->DefinePrim(pxr::SdfPath("/cube/Body"), pxr::TfToken("Xform"));
    body.CreateAttribute(pxr::TfToken("qv:count"), pxr::SdfValueTypeNames->Int).Set(-1);
    const auto addVariants = [](pxr::UsdPrim& prim, const char* set, const char* first,
                                const char* second) {
        pxr::UsdVariantSet variants = prim.GetVariantSets().AddVariantSet(set);
        variants.AddVariant(first);
        variants.AddVariant(second);
        variants.SetVariantSelection(first);
    };
    addVariants(cube, "size", "small", "large");
    addVariants(body, "look", "plain", "striped");
    pxr::UsdPrim fixed = stage->DefinePrim(pxr::SdfPath(kStatic), pxr::TfToken("Xform"));
    fixed.CreateAttribute(pxr::TfToken("qv:count"), pxr::SdfValueTypeNames->Int).Set(-1);
}

double SceneModel::positionOf(const Element& element) const {
    // For number 3 after 2 moves, x is 3002, and floor(3002 / 1000) recovers 3 as long as moves
    // stays below 1000.
    return element.number * 1000.0 + element.moves;
}

void SceneModel::randomize(Element& element, bool all) {
    // Each of the five properties changes with probability 0.3, or always when `all` is set. A
    // random redraw can land on the old value, and then nextFrame sends nothing for it.
    std::bernoulli_distribution change(0.3);
    if (all || change(_random)) {
        ++element.moves;
    }
    if (all || change(_random)) {
        element.visibility = _random() % 2 ? "invisible" : "inherited";
    }
    if (all || change(_random)) {
        element.body = static_cast<int>(_random() % 100);
    }
    if (all || change(_random)) {
        element.size = _random() % 2 ? "large" : "small";
    }
    if (all || change(_random)) {
        element.look = _random() % 2 ? "striped" : "plain";
    }
}

std::string SceneModel::nextFrame(bool full) {
    std::bernoulli_distribution chance(0.1);
    // One frame in ten is made full even when the caller did not ask for one.
    full = full || chance(_random);
    const int id = _nextId++;

    std::vector<std::string> statics;
    // The static value is sent on full frames, on the first frame and otherwise with probability
    // 0.3. A full frame resends the existing value. Any other send draws a new value from 0 to
    // 999.
    if (full || !_static || std::bernoulli_distribution(0.3)(_random)) {
        if (!_static || !full) {
            _static = static_cast<int>(_random() % 1000);
        }
        statics.push_back(
            "{\"path\": " + quoted(kStatic) +
            ", \"fieldName\": \"qv:count\", \"value\": " + quoted(std::to_string(*_static)) + "}");
    }

    std::vector<std::string> populations;
    for (const PopulationShape& shape : kPopulations) {
        std::vector<std::string> ids;
        std::vector<std::string> attributes;
        std::vector<std::string> variants;
        for (int i = 0; i < shape.ids; ++i) {
            const std::string elementId = shape.idPrefix + std::to_string(i);
            const std::string path = shape.path + elementId;
            auto live = _live.find(path);
            bool joined = false;
            // Each live element retires with probability 0.15 and each absent one joins with
            // probability 0.25, so after this loop `ids` lists exactly the live elements of this
            // population.
            if (live != _live.end() && std::bernoulli_distribution(0.15)(_random)) {
                _live.erase(live);
                continue;
            }
            if (live == _live.end()) {
                if (!std::bernoulli_distribution(0.25)(_random)) {
                    continue;
                }
                Element element;
                element.population = shape.path;
                element.number = shape.firstNumber + i;
                live = _live.emplace(path, element).first;
                joined = true;
            }
            Element& element = live->second;
            // The copy taken before randomize lets the code below send only the properties that
            // changed.
            const Element before = element;
            randomize(element, joined);
            // A full frame or a newly joined element carries every property, so the receiver never
            // relies on earlier frames for it.
            const bool all = full || joined;
            ids.push_back(quoted(elementId));
            if (all || element.moves != before.moves) {
                std::ostringstream position;
                // The matrix is written as 16 values in rows, with the translation in the
                // thirteenth place. Number 3 after 2 moves gives "...,0,1,0,3002,0,0,1".
                position << "MTX:1,0,0,0,0,1,0,0,0,0,1,0," << positionOf(element) << ",0,0,1";
                attributes.push_back(entry(elementId, "", "position", position.str()));
            }
            if (all || element.visibility != before.visibility) {
                attributes.push_back(entry(elementId, "", "visibility", element.visibility));
            }
            if (all || element.body != before.body) {
                attributes.push_back(
                    entry(elementId, "/Body", "qv:count", std::to_string(element.body)));
            }
            if (all || element.size != before.size) {
                variants.push_back(entry(elementId, "", "size", element.size));
            }
            if (all || element.look != before.look) {
                variants.push_back(entry(elementId, "/Body", "look", element.look));
            }
        }
        // An entry is written for each population even when its ids list is empty.
        populations.push_back("{\"path\": " + quoted(shape.path) + ", \"ids\": " + joined(ids) +
                              ", \"attributes\": " + joined(attributes) +
                              ", \"variants\": " + joined(variants) + "}");
    }
    // staticsVariants is always empty, and only statics attributes are sent.
    return "{\"id\": " + std::to_string(id) + ", \"fullFrame\": " + (full ? "true" : "false") +
           ", \"staticsAttributes\": " + joined(statics) +
           ", \"staticsVariants\": [], \"populations\": " + joined(populations) + "}";
}

SceneModel::Shown SceneModel::shownByPosition(const pxr::UsdStageRefPtr& stage,
                                              const usdrt::UsdStageRefPtr& runtimeStage) const {
    // Inverts _live by element number so an x position can be turned back into an element path.
    std::map<int, std::string> byNumber;
    for (const auto& [path, element] : _live) {
        byNumber[element.number] = path;
    }
    Shown shown;
    for (const char* parent : {kSessionRoot.c_str(), kFreeParent}) {
        const pxr::UsdPrim prim = stage->GetPrimAtPath(pxr::SdfPath(parent));
        if (!prim.IsValid()) {
            continue;
        }
        for (const pxr::UsdPrim& child : prim.GetAllChildren()) {
            double x = 0;
            const std::string path = child.GetPath().GetString();
            // Inactive prims and prims without a runtime world matrix are not counted as shown.
            if (!child.IsActive() || !worldX(runtimePrim(runtimeStage, path), x)) {
                continue;
            }
            const auto element = byNumber.find(static_cast<int>(std::floor(x / 1000.0)));
            // A prim whose x matches no live element is recorded under "(unknown) " plus its path.
            // That key is never in _live, so compare reports it as retired.
            shown[element != byNumber.end() ? element->second : "(unknown) " + path] = path;
        }
    }
    return shown;
}

std::string SceneModel::compare(const pxr::UsdStageRefPtr& stage,
                                const usdrt::UsdStageRefPtr& runtimeStage, const Shown& shown,
                                const std::set<std::string>& pending) const {
    std::ostringstream differences;
    size_t pooledLive = 0;
    bool freeLive = false;
    for (const auto& [path, element] : _live) {
        if (element.population == kPooled) {
            ++pooledLive;
        } else {
            freeLive = true;
        }
        const auto found = shown.find(path);
        if (found == shown.end()) {
            differences << path << ": not shown\n";
            continue;
        }
        const std::string& primPath = found->second;
        const pxr::UsdPrim prim = stage->GetPrimAtPath(pxr::SdfPath(primPath));
        if (!prim.IsValid() || !prim.IsActive()) {
            differences << path << ": its prim " << primPath << " is not active on the stage\n";
            continue;
        }
        // Free elements must appear at their own path, while pooled ones may use any prim under
        // the session root.
        if (element.population == kFree && primPath != path) {
            differences << path << ": shown by " << primPath << ", not at its own path\n";
        }
        if (pending.count(path) != 0) {
            continue;
        }
        const usdrt::UsdPrim shownPrim = runtimePrim(runtimeStage, primPath);
        double x = 0;
        // Positions are whole numbers far inside double's exact range, so comparing them exactly
        // is sound.
        if (!worldX(shownPrim, x) || x != positionOf(element)) {
            differences << path << ": at x " << x << ", not " << positionOf(element) << "\n";
        }
        usdrt::TfToken visibility;
        // If Get fails, visibility stays empty, and that is reported as a mismatch.
        shownPrim.GetAttribute(usdrt::TfToken("visibility")).Get(&visibility);
        if (visibility.GetString() != element.visibility) {
            differences << path << ": visibility " << visibility.GetString() << ", not "
                        << element.visibility << "\n";
        }
        // Without composition, the Body attribute and the variants are not checked.
        if (!_composes) {
            continue;
        }
        int body = -1;
        // body starts at -1, so a missing attribute or prim reads as -1.
        runtimePrim(runtimeStage, primPath + "/Body")
            .GetAttribute(usdrt::TfToken("qv:count"))
            .Get(&body);
        if (body != element.body) {
            differences << path << ": Body qv:count " << body << ", not " << element.body << "\n";
        }
        const std::string size = variantOf(stage, primPath, "size");
        if (size != element.size) {
            differences << path << ": size " << size << ", not " << element.size << "\n";
        }
        const std::string look = variantOf(stage, primPath + "/Body", "look");
        if (look != element.look) {
            differences << path << ": Body look " << look << ", not " << element.look << "\n";
        }
    }
    // Catches elements that have retired but are still shown, as well as the "(unknown)" entries.
    for (const auto& [path, primPath] : shown) {
        if (_live.count(path) == 0) {
            differences << path << ": retired, still shown by " << primPath << "\n";
        }
    }
    size_t active = 0;
    const pxr::UsdPrim root = stage->GetPrimAtPath(pxr::SdfPath(kSessionRoot));
    if (root.IsValid()) {
        for (const pxr::UsdPrim& child : root.GetAllChildren()) {
            active += child.IsActive() ? 1 : 0;
        }
    }
    if (active != pooledLive) {
        differences << active << " active prims under the session root for " << pooledLive
                    << " live pooled elements\n";
    }
    // The free parent must exist exactly when at least one free element is live.
    if (stage->GetPrimAtPath(pxr::SdfPath(kFreeParent)).IsValid() != freeLive) {
        differences << kFreeParent << (freeLive ? " is missing" : " is left behind") << "\n";
    }
    // The static value is checked only once a frame has sent one.
    if (_static) {
        int value = -1;
        runtimePrim(runtimeStage, kStatic).GetAttribute(usdrt::TfToken("qv:count")).Get(&value);
        if (value != *_static) {
            differences << kStatic << ": qv:count " << value << ", not " << *_static << "\n";
        }
    }
    return differences.str();
}

}  // namespace qvtest
