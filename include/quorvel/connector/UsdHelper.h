// UsdHelper: authors pool prims and prototypes, tells hidden prims from missing ones, reads/resets
// the world settings. Static; application thread only. Failures: invalid prims, empty lists, 0.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <quorvel/connector/UsdInclude.h>

namespace QuorvelOmniverseConnector {

class UsdHelper {
  public:
    // Parent of every prim the pools make; pool and prototype prims are "<root>/prim<number>".
    static constexpr const char* sessionPrimPath = "/World/QV_Session";
    static constexpr const char* poolPrimPrefix = "/World/QV_Session/prim";
    static constexpr const char* worldPrimPath = "/World";

    // Where a prim stands: on the stage (itself active or not), hidden below an inactive ancestor
    // (back once that ancestor is active again), or not on the stage at all.
    // Whether the text is an absolute path of a prim below the root: no property, variant or
    // relative part. Checked before a path from outside is handed to the stage.
    static bool isPrimPathText(std::string_view path);
    // The ancestors of `path` that have no prim yet, outermost first.
    static std::vector<std::string> missingAncestors(const UsdStageRefPtr& stage,
                                                     const std::string& path);

    enum class Presence { OnStage, Hidden, Gone };
    static Presence presence(const UsdStageRefPtr& stage, const std::string& path);

    // An inactive "over" at `path` (an existing prim is reused) referencing one of `refs` at
    // random, with a token attribute "visibility". With no references it references nothing.
    // Invalid, with nothing authored, when `path` is no prim path or lies below an inactive
    // prim (the stage would keep a bare spec there that nobody could use); callers report it.
    static pxr::UsdPrim allocatePrim(UsdStageRefPtr stage, std::string& path,
                                     std::vector<SdfReference>& refs, bool instanceable);

    // allocatePrim for many paths at once, in two change blocks (the prims, then their
    // opinions): USD recomposes a new prim's parent, whose children are the whole pool, so one
    // prim at a time makes a pool of thousands take minutes. One prim per path, in order; an
    // invalid one where allocatePrim would give none.
    static std::vector<pxr::UsdPrim> allocatePrims(UsdStageRefPtr stage,
                                                   const std::vector<std::string>& paths,
                                                   std::vector<SdfReference>& refs);

    // The references a population's pool prims choose from: "cube" and "circle" name internal
    // prims at the stage root ("/cube"); any other asset gets an inactive prototype prim (numbered
    // by advancing `counter`) and an internal reference to it.
    static std::vector<SdfReference> prepareCache(UsdStageRefPtr stage,
                                                  const std::vector<std::string>& assets,
                                                  bool instanceable, int& counter);

    // Reads attribute `name` of "/World" at the default time; false when the prim, the attribute
    // or an authored value is missing.
    static bool getWorldPrimAttrValue(UsdStageRefPtr stage, const std::string& name,
                                      UsdAttribute& attribute, VtValue& value);
    // The int (or float) value of that attribute, which is then reset to 0: a one-shot command.
    // 0 when there is none; a value of another type reads as 0 and is not reset. The float
    // readers take a double too (as a float), and reset it as a double.
    static int getWorldPrimAttrValueInt(UsdStageRefPtr stage, const std::string& name);
    static float getWorldPrimAttrValueFloat(UsdStageRefPtr stage, const std::string& name);
    // The same values, left in place: a command is reset only once it has reached the simulator.
    static int peekWorldPrimAttrValueInt(UsdStageRefPtr stage, const std::string& name);
    static float peekWorldPrimAttrValueFloat(UsdStageRefPtr stage, const std::string& name);
    // Resets a non-zero int; resets the float only while it still holds `expected` (bit for bit):
    // a value set after the one that was sent is a new command.
    static void resetWorldPrimAttrValueInt(UsdStageRefPtr stage, const std::string& name);
    static void resetWorldPrimAttrValueFloat(UsdStageRefPtr stage, const std::string& name,
                                             float expected);
};

}  // namespace QuorvelOmniverseConnector
