// Value texts written to attributes of every value type the stage library knows, through the
// scene updater's typed write, and the number conversion compared with std::stod. An input is
// "<type name>\n<value text>" ("position" for the world matrix text); an unknown name picks a
// type by its hash. Only the standard conversion errors may leave a write.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <quorvel/connector/AttributesHelper.h>
#include <quorvel/connector/OmniverseConnector.h>
#include <quorvel/connector/OmniverseSceneUpdater.h>
#include <quorvel/connector/UsdInclude.h>
#include <quorvel/connector/UsdrtInclude.h>

#include <carb/Framework.h>

#include "FuzzCheck.h"

using namespace QuorvelOmniverseConnector;

namespace {

const char* const kPrimPath = "/World/Values";

struct TypedAttribute {
    std::string typeName;   // as the stage library spells it; "position" for the world matrix
    std::string attribute;  // the attribute on the prim that has this type
};

// One prim carrying an attribute of every scalar and array value type, on a stage attached the
// way a session attaches it. Built once: the writes under test do not change the prim's shape.
struct ValueStage {
    UsdStageRefPtr stage;
    OmniverseSceneUpdaterPtr updater;
    usdrt::UsdPrim prim;
    std::vector<TypedAttribute> attributes;

    ValueStage() {
        // As the application does: the framework runs and the Fabric plugin is loaded.
        carb::Framework* framework =
            carb::acquireFramework("value_text_fuzz", carb::kFrameworkVersion);
        const std::string fabricPlugin =
            carb::getFrameworkDirectory() + "/libomni.fabric.plugin.so";
        if (framework == nullptr || !framework->loadPlugin(fabricPlugin.c_str())) {
            QV_FUZZ_CHECK(false, "cannot load the Fabric plugin");
        }
        stage = UsdStage::CreateInMemory("value_text_fuzz.usda");
        const pxr::UsdPrim usdPrim = stage->DefinePrim(SdfPath(kPrimPath), TfToken("Xform"));
        const auto add = [&](const char* name, const SdfValueTypeName& type) {
            const std::string attribute = std::string("qv:") + (type.IsArray() ? "a_" : "") + name;
            usdPrim.CreateAttribute(TfToken(attribute), type);
            attributes.push_back({type.GetAsToken().GetString(), attribute});
        };
        // Every type the library registers, so a type added there is fuzzed here too.
#define QV_ADD_VALUE_TYPE(member, cppType, text, role) \
    add(text, SdfValueTypeNames->member);              \
    add(text, SdfValueTypeNames->member##Array);
        SDF_FOR_EACH_SCALAR_VALUE_TYPE(QV_ADD_VALUE_TYPE)
#undef QV_ADD_VALUE_TYPE
        attributes.push_back({"position", "position"});

        const UsdStageCache::Id id = UsdUtilsStageCache::Get().Insert(stage);
        const OmniverseConnectorPtr connector = OmniverseConnector::get();
        QV_FUZZ_CHECK(connector->start(static_cast<uint64_t>(id.ToLongInt())),
                      "the connector did not attach to the stage");
        updater = OmniverseSceneUpdater::makePtr(connector);
        prim = connector->getUsdrtStage()->GetPrimAtPath(usdrt::SdfPath(kPrimPath), true);
        QV_FUZZ_CHECK(prim.IsValid(), "no runtime prim");
    }

    const TypedAttribute& pick(const std::string& typeName) const {
        for (const TypedAttribute& attribute : attributes) {
            if (attribute.typeName == typeName) {
                return attribute;
            }
        }
        return attributes[std::hash<std::string>()(typeName) % attributes.size()];
    }
};

enum class Outcome { Number, InvalidArgument, OutOfRange };

template <typename Convert>
Outcome convert(Convert conversion, double& value) {
    try {
        value = conversion();
        return Outcome::Number;
    } catch (const std::invalid_argument&) {
        return Outcome::InvalidArgument;
    } catch (const std::out_of_range&) {
        return Outcome::OutOfRange;
    }
}

// textToDouble promises std::stod's result and errors for every text.
void checkNumberConversion(const std::string& text) {
    double fast = 0.0;
    double reference = 0.0;
    const Outcome fastOutcome = convert([&] { return textToDouble(text); }, fast);
    const Outcome referenceOutcome = convert([&] { return std::stod(text); }, reference);
    QV_FUZZ_CHECK(fastOutcome == referenceOutcome, "textToDouble and std::stod disagree on errors");
    if (fastOutcome == Outcome::Number) {
        QV_FUZZ_CHECK((std::isnan(fast) && std::isnan(reference)) ||
                          std::memcmp(&fast, &reference, sizeof(double)) == 0,
                      "textToDouble and std::stod disagree on the value");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ValueStage values;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string typeName =
        newline == std::string::npos ? std::string() : input.substr(0, newline);
    std::string value = newline == std::string::npos ? input : input.substr(newline + 1);

    checkNumberConversion(value);

    std::string attribute = values.pick(typeName).attribute;
    try {
        values.updater->applyOperation(values.prim, attribute, value);
    } catch (const std::invalid_argument&) {
        // A text that is not a number of the type: the expected refusal.
    } catch (const std::out_of_range&) {
    }
    return 0;
}
