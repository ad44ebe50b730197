// The process-wide stage cache: stable ids, and safe use from several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <pxr/usd/usd/prim.h>
#include <pxr/usd/usd/stage.h>
#include <pxr/usd/usdUtils/stageCache.h>

PXR_NAMESPACE_USING_DIRECTIVE

namespace {

TEST(StageCacheTest, GivesStableIdsAndFindsByThem) {
    UsdStageCache& cache = UsdUtilsStageCache::Get();
    const UsdStageRefPtr first = UsdStage::CreateInMemory();
    const UsdStageRefPtr second = UsdStage::CreateInMemory();
    const UsdStageCache::Id firstId = cache.Insert(first);
    const UsdStageCache::Id secondId = cache.Insert(second);
    ASSERT_TRUE(firstId.IsValid());
    EXPECT_NE(firstId, secondId);
    EXPECT_EQ(cache.Insert(first), firstId) << "inserting again keeps the id";
    EXPECT_EQ(cache.GetId(second), secondId);
    EXPECT_EQ(cache.Find(secondId), second);
    // In no particular order: the real cache keeps its stages in a hash table.
    const std::vector<UsdStageRefPtr> all = cache.GetAllStages();
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(std::count(all.begin(), all.end(), first), 1);
    EXPECT_EQ(std::count(all.begin(), all.end(), second), 1);
    EXPECT_EQ(UsdStageCache::Id::FromLongInt(secondId.ToLongInt()), secondId);
    EXPECT_EQ(UsdStageCache::Id::FromString(secondId.ToString()), secondId);

    EXPECT_TRUE(cache.Erase(firstId));
    EXPECT_FALSE(cache.Erase(firstId));
    EXPECT_FALSE(cache.Find(firstId));
    EXPECT_FALSE(cache.GetId(first).IsValid());
    EXPECT_FALSE(cache.Insert(UsdStageRefPtr()).IsValid());
    // Ids are never reused, so an erased id never finds a newer stage.
    const UsdStageCache::Id third = cache.Insert(UsdStage::CreateInMemory());
    EXPECT_NE(third, firstId);
    cache.Clear();
    EXPECT_EQ(cache.Size(), 0u);
}

// The cache lives as long as the process: a stage it lets go of must be freed at once, or every
// stage an application opens and closes would stay in memory.
TEST(StageCacheTest, FreesAnErasedOrClearedStage) {
    UsdStageCache& cache = UsdUtilsStageCache::Get();
    for (const bool clear : {false, true}) {
        UsdStagePtr watched;  // does not keep the stage alive
        {
            const UsdStageRefPtr stage = UsdStage::CreateInMemory();
            stage->DefinePrim(SdfPath("/World/Plant"), TfToken("Xform"));
            watched = stage;
            const UsdStageCache::Id id = cache.Insert(stage);
            if (clear) {
                cache.Clear();
            } else {
                EXPECT_TRUE(cache.Erase(id));
            }
        }
        EXPECT_TRUE(watched.IsExpired()) << (clear ? "Clear" : "Erase") << " kept the stage";
    }
}

TEST(StageCacheTest, IsSafeFromSeveralThreads) {
    UsdStageCache& cache = UsdUtilsStageCache::Get();
    constexpr int kThreads = 4;
    constexpr int kStagesPerThread = 50;
    std::vector<std::vector<long int>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&cache, &ids, t] {
            for (int i = 0; i < kStagesPerThread; ++i) {
                const UsdStageRefPtr stage = UsdStage::CreateInMemory();
                const UsdStageCache::Id id = cache.Insert(stage);
                ids[t].push_back(id.ToLongInt());
                if (cache.Find(id) != stage || cache.GetAllStages().empty()) {
                    ids[t].push_back(-1);
                }
                if (i % 2) {
                    cache.Erase(id);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<long int> unique;
    for (const auto& list : ids) {
        unique.insert(list.begin(), list.end());
    }
    EXPECT_EQ(unique.count(-1), 0u);
    EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kStagesPerThread));
    EXPECT_EQ(cache.Size(), static_cast<size_t>(kThreads * kStagesPerThread / 2));
    cache.Clear();
}

}  // namespace
