// A small stage in the process's stage cache, attached through the process-wide connector, and
// a fresh scene updater over it; helpers to read what the updater wrote.
#pragma once

#include <pxr/usd/sdf/listOp.h>
#include <quorvel/connector/OmniverseConnector.h>
#include <quorvel/connector/OmniverseSceneUpdater.h>
#include <quorvel/connector/UsdInclude.h>
#include <quorvel/connector/UsdrtInclude.h>

#include <gtest/gtest.h>

#include "LogCapture.h"

#include <map>
#include <string>
#include <vector>

namespace QuorvelOmniverseConnector {
extern int primCounter;
}

namespace scene_test {

using namespace QuorvelOmniverseConnector;
using qvtest::LogCapture;

// The references authored on a prim, in order (its "references" metadata).
inline std::vector<SdfReference> authoredReferences(const UsdPrim& prim) {
    SdfReferenceListOp references;
    prim.GetMetadata(TfToken("references"), &references);
    return references.GetAppliedItems();
}

// The prim's children on the composed stage, "over" and inactive ones included.
inline size_t childCount(const pxr::UsdPrim& prim) {
    size_t count = 0;
    for (const pxr::UsdPrim& child : prim.GetAllChildren()) {
        (void)child;
        ++count;
    }
    return count;
}

class SceneFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        stage = UsdStage::CreateInMemory("scene_test.usda");
        stageId = UsdUtilsStageCache::Get().Insert(stage);
        connector = OmniverseConnector::get();
        ASSERT_TRUE(connector->start(static_cast<uint64_t>(stageId.ToLongInt())));
        updater = OmniverseSceneUpdater::makePtr(connector);
    }

    void TearDown() override {
        updater.reset();
        connector->removeSessionPrim();
        UsdUtilsStageCache::Get().Erase(stageId);
    }

    // A population whose pool prims reference `assets`; `cacheSize` 0 disables its pool.
    void addPopulation(const std::string& path, std::vector<std::string> assets, int cacheSize) {
        PopulationInfo info;
        info.assets = std::move(assets);
        info.cacheSize = cacheSize;
        populations[path] = info;
        updater->prepareCache(populations);
    }

    // One attribute item, as the drawing step passes it.
    void apply(std::string primPath, std::string attribute, std::string value, int frame,
               std::string population = "/World/Pop", std::string inside = "") {
        updater->applyOperation(primPath, inside, population, attribute, value, frame);
    }
    void remove(std::string primPath) { updater->removeElement(primPath); }

    // One prim lookup of an element, as the attribute and variant items make it.
    struct Lookup {
        bool found = false;
        usdrt::UsdPrim prim;
        bool created = false;
    };
    Lookup getOrCreate(std::string primPath, int frame, std::string population = "/World/Pop",
                       std::string inside = "") {
        Lookup lookup;
        lookup.found = updater->getOrCreatePrim(primPath, inside, population, lookup.prim, frame,
                                                lookup.created);
        return lookup;
    }

    // The prim that shows an element, as recorded by the updater; invalid when none.
    usdrt::UsdPrim elementPrim(const std::string& primPath) const {
        const auto found = updater->allPrims().find(primPath);
        return found == updater->allPrims().end() ? usdrt::UsdPrim() : found->second;
    }
    static std::string pathOf(const usdrt::UsdPrim& prim) { return prim.GetPath().GetString(); }
    pxr::UsdPrim usdPrim(const std::string& path) const {
        return stage->GetPrimAtPath(SdfPath(path));
    }
    usdrt::UsdPrim runtimePrim(const std::string& path) const {
        return connector->getUsdrtStage()->GetPrimAtPath(usdrt::SdfPath(path), true);
    }

    // Authors an attribute on the USD prim at `path` so that the runtime layer knows its type.
    void authorAttribute(const std::string& path, const std::string& name,
                         const SdfValueTypeName& type) {
        ASSERT_TRUE(usdPrim(path).CreateAttribute(TfToken(name), type).IsValid())
            << path << " " << name;
    }

    // The world matrix written for "position", as a USD matrix for comparing; false when none.
    static bool worldMatrix(const usdrt::UsdPrim& prim, GfMatrix4d& matrix) {
        usdrt::GfMatrix4d runtimeMatrix;
        if (!usdrt::RtXformable(prim).GetFabricHierarchyWorldMatrixAttr().Get(&runtimeMatrix)) {
            return false;
        }
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                matrix[r][c] = runtimeMatrix[r][c];
            }
        }
        return true;
    }

    // The two element maps must always name the same elements.
    void expectRecordsConsistent() const {
        std::vector<std::string> prims;
        std::vector<std::string> versions;
        for (const auto& entry : updater->allPrims()) {
            prims.push_back(entry.first);
        }
        for (const auto& entry : updater->allPrimVersions()) {
            versions.push_back(entry.first);
        }
        EXPECT_EQ(prims, versions);
    }

    UsdStageRefPtr stage;
    UsdStageCache::Id stageId;
    OmniverseConnectorPtr connector;
    OmniverseSceneUpdaterPtr updater;
    std::map<std::string, PopulationInfo> populations;
};

}  // namespace scene_test
