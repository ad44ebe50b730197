// UsdStageCache: the stages an application keeps open, each under a stable integer id.
// Safe to call from any thread (a private mutex); unknown ids and stages give invalid results.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <pxr/usd/usd/common.h>

PXR_NAMESPACE_OPEN_SCOPE

class UsdStageCache {
  public:
    class Id {
      public:
        Id() = default;
        static Id FromLongInt(long int value) { return Id(value); }
        static Id FromString(const std::string& text);
        long int ToLongInt() const { return _value; }
        std::string ToString() const { return std::to_string(_value); }
        bool IsValid() const { return _value != -1; }
        explicit operator bool() const { return IsValid(); }
        bool operator==(const Id& other) const { return _value == other._value; }
        bool operator!=(const Id& other) const { return _value != other._value; }

      private:
        explicit Id(long int value) : _value(value) {}
        long int _value = -1;
    };

    UsdStageCache() = default;
    UsdStageCache(const UsdStageCache&) = delete;
    UsdStageCache& operator=(const UsdStageCache&) = delete;

    // Adds the stage and returns its id; a stage already held keeps its id. Ids are unique
    // within the process and never reused. An empty pointer gives an invalid id.
    Id Insert(const UsdStageRefPtr& stage);
    // The stage's id; invalid when not held.
    Id GetId(const UsdStageRefPtr& stage) const;
    // The stage with that id; empty when not held.
    UsdStageRefPtr Find(Id id) const;
    // Every held stage, in insertion order.
    std::vector<UsdStageRefPtr> GetAllStages() const;
    bool Contains(Id id) const { return static_cast<bool>(Find(id)); }
    bool Contains(const UsdStageRefPtr& stage) const { return GetId(stage).IsValid(); }
    bool Erase(Id id);
    bool Erase(const UsdStageRefPtr& stage);
    size_t Size() const;
    void Clear();

  private:
    mutable std::mutex _mutex;
    std::vector<std::pair<long int, UsdStageRefPtr>> _stages;  // insertion order
};

PXR_NAMESPACE_CLOSE_SCOPE
