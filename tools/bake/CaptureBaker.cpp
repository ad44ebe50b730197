/*
 * Replays a capture's frame documents through the connector's scene updater onto a private
 * in-memory stage, and samples what they produce into a BakedAnimation. begin must run first: it
 * parses the scene parameters, builds the stage with the built-in shapes and any model's static
 * prims, attaches the connector and applies the model's starting values. Then applyFrame draws
 * each document and sample records, at a given time, every prim, attribute and variant set that
 * frames have touched so far (`_targets`). Methods that fail store the reason in `_error` and
 * return false.
 */
#include "CaptureBaker.h"

#include "UsdValueText.h"

#include <quorvel/connector/FrameParser.h>
#include <quorvel/connector/UsdInclude.h>
#include <quorvel/connector/UsdrtInclude.h>

#include <boost/json.hpp>

#include <exception>
#include <fstream>
#include <sstream>

namespace QuorvelOmniverseConnector {

namespace {

// Quoted token text, the same form the visibility series holds, so Series::add can merge runs of
// equal samples.
const std::string kInvisible = "\"invisible\"";
const std::string kInherited = "\"inherited\"";

// Null when the key is missing or its value is not an array; callers treat the two cases alike.
const boost::json::array* arrayAt(const boost::json::object& object, const char* key) {
    const boost::json::value* value = object.if_contains(key);
    return value ? value->if_array() : nullptr;
}

// "" when the key is missing or its value is not a string; callers read "" as absent.
std::string textAt(const boost::json::object& object, const char* key) {
    const boost::json::value* value = object.if_contains(key);
    return value && value->is_string() ? std::string(value->get_string()) : std::string();
}

}  // namespace

CaptureBaker::~CaptureBaker() {
    // Teardown goes updater first, then the connector's session prim, then the stage's cache entry
    // that begin created.
    _updater.reset();
    if (_connector) {
        _connector->removeSessionPrim();
    }
    if (_stage) {
        UsdUtilsStageCache::Get().Erase(_stageId);
    }
}

bool CaptureBaker::fail(const std::string& what) {
    _error = what;
    return false;
}

// The stage has to be in the stage cache before the connector starts, because start takes its
// cache id. The model's values are applied only after the updater exists, because they go through
// it.
bool CaptureBaker::begin(const std::string& sceneParams, const std::string& modelPath) {
    try {
        FrameParser::parseSceneParams(sceneParams, _populations);
    } catch (const std::exception& e) {
        return fail(std::string("the capture's scene parameters are not usable: ") + e.what());
    }
    _stage = UsdStage::CreateInMemory("quorvel-bake.usda");
    _stageId = UsdUtilsStageCache::Get().Insert(_stage);
    _stage->DefinePrim(SdfPath("/World"), TfToken("Xform"));
    // The built-in shapes that "cube" and "circle" populations reference, as the application's
    // stage has them.
    _stage->DefinePrim(SdfPath("/cube"), TfToken("Cube"));
    _stage->DefinePrim(SdfPath("/circle"), TfToken("Sphere"));
    // An empty modelPath means no model. On failure, authorModelStage has already stored the
    // reason.
    if (!modelPath.empty() && !authorModelStage(modelPath)) {
        return false;
    }
    _connector = OmniverseConnector::get();
    if (!_connector->start(static_cast<uint64_t>(_stageId.ToLongInt()))) {
        return fail("cannot attach to the bake's own stage");
    }
    _updater = OmniverseSceneUpdater::makePtr(_connector);
    // The population cache is prepared before any frame is drawn.
    _updater->prepareCache(_populations);
    // The model's initial values, written as frames write values.
    for (ModelValue& value : _modelValues) {
        usdrt::UsdPrim prim =
            _connector->getUsdrtStage()->GetPrimAtPath(usdrt::SdfPath(value.path), true);
        // The first value that fails ends begin. Values applied before it stay on the stage.
        try {
            _updater->applyOperation(prim, value.name, value.text);
        } catch (const std::exception& e) {
            return fail("the model's value of " + value.path + "." + value.name +
                        " does not convert: " + e.what());
        }
    }
    return true;
}

bool CaptureBaker::authorModelStage(const std::string& modelPath) {
    std::ifstream in(modelPath);
    std::stringstream text;
    text << in.rdbuf();
    // A file that cannot be opened leaves `in` failed.
    if (!in) {
        return fail("cannot read the model file " + modelPath);
    }
    boost::system::error_code ec;
    const boost::json::value model = boost::json::parse(text.str(), ec);
    // A parse error and a root that is not an object fail the same way.
    const boost::json::object* root = ec ? nullptr : model.if_object();
    if (!root) {
        return fail(modelPath + " is not a JSON object");
    }
    const boost::json::value* stageSection = root->if_contains("stage");
    const boost::json::object* stage = stageSection ? stageSection->if_object() : nullptr;
    // A missing or mistyped "stage" or "prims" means the model has no static prims, which is not
    // an error.
    const boost::json::array* prims = stage ? arrayAt(*stage, "prims") : nullptr;
    if (!prims) {
        return true;  // a model without static prims
    }
    // Values are written through the runtime layer's typed writes, as frames write them; the
    // attribute types come from the model.
    for (const boost::json::value& entry : *prims) {
        const boost::json::object* prim = entry.if_object();
        const std::string path = prim ? textAt(*prim, "path") : "";
        if (path.empty() || path[0] != '/') {
            return fail(modelPath + ": a stage prim without an absolute \"path\"");
        }
        // A missing "type" gives an empty type name.
        UsdPrim usdPrim = _stage->DefinePrim(SdfPath(path), TfToken(textAt(*prim, "type")));
        if (const boost::json::array* attributes = arrayAt(*prim, "attributes")) {
            for (const boost::json::value& a : *attributes) {
                const boost::json::object* attribute = a.if_object();
                // Entries that are not objects are skipped without an error.
                if (!attribute) {
                    continue;
                }
                const std::string name = textAt(*attribute, "name");
                const std::string type = textAt(*attribute, "type");
                const SdfValueTypeName typeName = SdfSchema::GetInstance().FindType(type);
                // FindType gives an invalid type name for a name the schema does not know, for
                // example a misspelled "float3".
                if (!typeName) {
                    return fail(modelPath + ": " + path + "." + name + " has an unknown type '" +
                                type + "'");
                }
                usdPrim.CreateAttribute(TfToken(name), typeName);
                // Only the attribute is created here. Its value is kept for begin, which writes it
                // once the updater can.
                _modelValues.push_back({path, name, textAt(*attribute, "value")});
            }
        }
        if (const boost::json::array* sets = arrayAt(*prim, "variantSets")) {
            for (const boost::json::value& s : *sets) {
                const boost::json::object* set = s.if_object();
                if (!set) {
                    continue;
                }
                UsdVariantSet variantSet =
                    usdPrim.GetVariantSets().AddVariantSet(textAt(*set, "name"));
                if (const boost::json::array* variants = arrayAt(*set, "variants")) {
                    for (const boost::json::value& v : *variants) {
                        if (v.is_string()) {
                            variantSet.AddVariant(std::string(v.get_string()));
                        }
                    }
                }
                const std::string selection = textAt(*set, "selection");
                // An absent or empty selection leaves the set with no selection.
                if (!selection.empty()) {
                    variantSet.SetVariantSelection(selection);
                }
            }
        }
    }
    return true;
}

bool CaptureBaker::applyFrame(const std::string& document) {
    FrameQueueItem::Ptr frame;
    try {
        // `_sessionElements` carries element state from one frame to the next.
        frame = FrameParser::parseFrame(document, _sessionElements);
    } catch (const std::exception& e) {
        ++_frameErrors;
        return fail(std::string("a frame document is not usable: ") + e.what());
    }
    if (!frame) {
        return true;  // "id" -1: nothing in it
    }
    // Targets are noted before drawing, so a frame that fails partway still has its items sampled
    // from then on.
    noteTargets(*frame);
    try {
        drawFrame(*frame);
    } catch (const std::exception& e) {
        // As live: the frame's drawing ends at the value that did not convert.
        ++_frameErrors;
        // The error is counted and reported, but state from earlier frames stays, so the caller
        // can keep going.
        return fail("frame " + std::to_string(frame->id) + ": a value did not convert (" +
                    e.what() + "); the rest of that frame is skipped");
    }
    return true;
}

void CaptureBaker::drawFrame(const FrameQueueItem& frame) {
    // The drawing step's order (held-back values, items, variants, the full frame's sweep).
    if (frame.isFull) {
        // A full frame drops values still held back from earlier frames. Any other frame posts
        // them first.
        _updater->clearDelayedUpdates();
    } else {
        _updater->postDelayedUpdates();
    }
    // The frame id is narrowed to 32 bits.
    const int frameNumber = static_cast<int32_t>(frame.id);
    _updater->applyFrame(frame, frameNumber);
    // Held back live so the renderer sees a new prim before its values; a bake has no renderer,
    // and the sample after this frame must show the values the capture held for it.
    _updater->postDelayedUpdates();
    for (const auto& entry : _updater->allPrims()) {
        // An element stays in `_elements` after it leaves allPrims. sampleTarget then finds no
        // prim for it and records it as invisible.
        _elements.insert(entry.first);
    }
}

void CaptureBaker::noteTargets(const FrameQueueItem& frame) {
    // Items without an attribute name are skipped. "position" on the element itself goes to the
    // transform series, and every other attribute is keyed by (path inside the prim, name). Sets
    // ignore repeats, and populationPath keeps the last non-empty value.
    for (const Item::Ptr& item : frame.attrItems) {
        if (item->attribute.empty()) {
            continue;
        }
        Target& target = _targets[std::string(item->primPath)];
        if (!item->populationPathGlobal.empty()) {
            target.populationPath = item->populationPathGlobal;
        }
        if (item->attribute == "position" && item->pathInsidePrim.empty()) {
            target.position = true;
        } else {
            target.attributes.emplace(item->pathInsidePrim, item->attribute);
        }
    }
    for (const Item::Ptr& item : frame.variantItems) {
        Target& target = _targets[std::string(item->primPath)];
        if (!item->populationPathGlobal.empty()) {
            target.populationPath = item->populationPathGlobal;
        }
        target.variants.emplace(item->pathInsidePrim, item->attribute);
    }
}

void CaptureBaker::sample(double seconds) {
    // The first call fixes the animation's start. Every target is sampled at the same time, and
    // the end moves to the latest sample.
    if (!_sampled) {
        _animation.startTimeCode = seconds;
    }
    for (const auto& [path, target] : _targets) {
        sampleTarget(path, target, seconds);
    }
    _lastSampleSeconds = seconds;
    _sampled = true;
    _animation.endTimeCode = seconds;
}

// An element's record is created on first sight, taking references and instanceable from its
// population; an unknown population leaves both empty.
BakedAnimation::Prim& CaptureBaker::elementPrim(const std::string& path,
                                                const std::string& population) {
    auto found = _animation.prims.find(path);
    if (found != _animation.prims.end()) {
        return found->second;
    }
    BakedAnimation::Prim& prim = _animation.prims[path];
    prim.element = true;
    const auto info = _populations.find(population);
    if (info != _populations.end()) {
        prim.references = info->second.assets;
        prim.instanceable = info->second.instanceable;
    }
    // Not yet born before its first sample.
    if (_sampled) {
        prim.visibility.add(_animation.startTimeCode, kInvisible);
        prim.visibility.add(_lastSampleSeconds, kInvisible);
    }
    return prim;
}

void CaptureBaker::sampleTarget(const std::string& path, const Target& target, double seconds) {
    const usdrt::UsdStageRefPtr& runtime = _connector->getUsdrtStage();
    usdrt::UsdPrim prim;
    // Recorded prims come from the updater. A non-element is looked up by path instead. An element
    // no longer recorded gets an invalid prim and counts as dead.
    const auto recorded = _updater->allPrims().find(path);
    const bool element = _elements.count(path) > 0;
    if (recorded != _updater->allPrims().end()) {
        prim = recorded->second;
    } else if (!element) {
        prim = runtime->GetPrimAtPath(usdrt::SdfPath(path), true);
    }
    const bool alive = prim.IsValid();
    if (!alive && !element) {
        return;  // a prim that is not there (yet): nothing to show
    }
    BakedAnimation::Prim& baked =
        element ? elementPrim(path, target.populationPath) : _animation.prims[path];
    if (element) {
        // A live element defaults to inherited when its visibility attribute is missing,
        // unreadable or not a token.
        std::string visibility = alive ? kInherited : kInvisible;
        if (alive) {
            usdrt::UsdAttribute attribute = prim.GetAttribute(usdrt::TfToken("visibility"));
            pxr::VtValue value;
            std::string text;
            std::string type;
            if (attribute.IsValid() && attribute.Get(&value) &&
                UsdValueText::format(value, text, type) && type == "token") {
                visibility = text;
            }
        }
        baked.visibility.add(seconds, visibility);
    }
    if (!alive) {
        return;
    }
    // Reads go to the prim that shows the target, whose path need not equal `path`. Results are
    // stored under `path`.
    const std::string primText = prim.GetPath().GetString();
    if (target.position) {
        usdrt::GfMatrix4d runtimeMatrix;
        if (usdrt::RtXformable(prim).GetFabricHierarchyWorldMatrixAttr().Get(&runtimeMatrix)) {
            GfMatrix4d matrix;
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) {
                    // Copied entry by entry into a pxr matrix so that UsdValueText can format it.
                    matrix[r][c] = runtimeMatrix[r][c];
                }
            }
            std::string text;
            std::string type;
            UsdValueText::format(pxr::VtValue(matrix), text, type);
            baked.transform.add(seconds, text);
        }
    }
    for (const auto& [inside, name] : target.attributes) {
        if (element && inside.empty() && name == "visibility") {
            // The element's own visibility is already recorded in the series above.
            continue;  // the visibility series above
        }
        usdrt::UsdPrim holder =
            inside.empty() ? prim : runtime->GetPrimAtPath(usdrt::SdfPath(primText + inside), true);
        if (!holder.IsValid()) {
            continue;
        }
        usdrt::UsdAttribute attribute = holder.GetAttribute(usdrt::TfToken(name));
        pxr::VtValue value;
        std::string text;
        std::string type;
        if (!attribute.IsValid() || !attribute.Get(&value) ||
            !UsdValueText::format(value, text, type)) {
            continue;
        }
        // Attributes below the prim get records of their own, marked belowElement once any element
        // writes to them.
        BakedAnimation::Prim& owner = inside.empty() ? baked : _animation.prims[path + inside];
        owner.belowElement = owner.belowElement || (element && !inside.empty());
        BakedAnimation::Attribute& series = owner.attributes[name];
        // The type is overwritten with each sample's type.
        series.typeName = type;
        series.series.add(seconds, text);
    }
    for (const auto& [inside, set] : target.variants) {
        // Variant selections are read from the pxr stage, not the runtime stage. Empty selections
        // are skipped, and the last selection seen replaces earlier ones.
        const UsdPrim usdPrim = _stage->GetPrimAtPath(SdfPath(primText + inside));
        if (!usdPrim.IsValid()) {
            continue;
        }
        const std::string selection = usdPrim.GetVariantSet(set).GetVariantSelection();
        if (!selection.empty()) {
            BakedAnimation::Prim& owner = inside.empty() ? baked : _animation.prims[path + inside];
            owner.belowElement = owner.belowElement || (element && !inside.empty());
            owner.variantSelections[set] = selection;
        }
    }
}

}  // namespace QuorvelOmniverseConnector
