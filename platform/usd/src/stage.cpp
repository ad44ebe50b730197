/*
 * Implements an in-memory stage whose prims live both in a path index and in a tree under a
 * pseudo-root, each node a shared Usd_PrimData that handles also hold. _AuthorPrim creates missing
 * ancestors top-down, and DefinePrim, OverridePrim and GetPrimAtPath only hand out prims that are
 * still reachable. RemovePrim and the destructor mark data removed so outstanding handles turn
 * invalid. Traverse and TraverseAll flatten the tree depth first in authoring order. _Export
 * writes the tree as .usda text: composed for the stage (inactive subtrees left out), or as
 * authored for the root layer.
 */
#include <pxr/usd/usd/stage.h>

#include <pxr/usd/usd/attribute.h>
#include <pxr/usd/usd/primRange.h>
#include <pxr/usd/usd/references.h>
#include <pxr/usd/usd/variantSets.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "pathIndex.h"
#include "primData.h"
#include "valueTypeImpl.h"

PXR_NAMESPACE_OPEN_SCOPE

UsdStageRefPtr UsdStage::CreateInMemory(const std::string& identifier) {
    return UsdStageRefPtr(new UsdStage(identifier));
}

// The root layer gets a pointer to this stage so SdfLayer::ExportToString can reach _Export.
UsdStage::UsdStage(const std::string& identifier)
    : _identifier(identifier),
      _prims(std::make_unique<Usd_PathIndex>()),
      _rootLayer(std::make_unique<SdfLayer>(this)),
      _editTarget(_rootLayer.get()) {
    _pseudoRoot = std::make_shared<Usd_PrimData>();
    // The only place a clock is made: _AuthorPrim copies each parent's pointer, so every prim of
    // this stage shares this one.
    _pseudoRoot->clock = std::make_shared<Usd_ActivationClock>();
    _pseudoRoot->path = SdfPath::AbsoluteRootPath();
    _pseudoRoot->isPseudoRoot = true;
    _pseudoRoot->specifier = SdfSpecifierDef;
    // Indexed under "/", so _FindData can return the pseudo-root, which RemovePrim then refuses.
    _prims->Insert(_pseudoRoot);
}

UsdStage::~UsdStage() {
    // Handles may outlive the stage: they must report invalid and must not reach freed children.
    _prims->ForEach([](Usd_PrimData* data) {
        data->removed = true;
        data->parent = nullptr;
    });
    // Dropping the top-level list releases the tree; from here a prim stays alive only while a
    // handle or a still-held parent's list refers to it.
    _pseudoRoot->children.clear();
}

// Raw lookup for authoring: unlike GetPrimAtPath, it returns data even when an ancestor is
// inactive.
Usd_PrimDataHandle UsdStage::_FindData(const SdfPath& path) const {
    const Usd_PrimDataHandle* found = _prims->Find(path.GetString());
    return found ? *found : Usd_PrimDataHandle();
}

UsdPrim UsdStage::GetPrimAtPath(const SdfPath& path) const {
    const Usd_PrimDataHandle* found = _prims->Find(path.GetString());
    // A prim under an inactive ancestor stays in the index but is reported as no prim.
    if (!found || !(*found)->IsReachable()) {
        return UsdPrim();
    }
    return UsdPrim(*found);
}

UsdPrim UsdStage::GetPseudoRoot() const {
    return UsdPrim(_pseudoRoot);
}

Usd_PrimDataHandle UsdStage::_AuthorPrim(const SdfPath& path, SdfSpecifier specifier,
                                         bool forceDef) {
    // Rejects relative paths and "/" itself; the recursion below stops at children of the root, so
    // every prim made here has a parent.
    if (!path.IsAbsolutePath() || path.IsAbsoluteRootPath()) {
        std::fprintf(stderr, "Coding Error: Path must be an absolute prim path: <%s>\n",
                     path.GetText());
        return Usd_PrimDataHandle();
    }
    // An existing prim keeps its specifier unless forceDef asks for def, so overriding never turns
    // a def into an over.
    if (Usd_PrimDataHandle existing = _FindData(path)) {
        if (forceDef && existing->specifier != SdfSpecifierDef) {
            existing->specifier = SdfSpecifierDef;
        }
        return existing;
    }
    const SdfPath parentPath = path.GetParentPath();
    // Missing ancestors are authored first with the same specifier: on an empty stage, defining
    // /A/B creates def /A and then def /B, while OverridePrim creates over /A and then over /B.
    Usd_PrimDataHandle parent = parentPath.IsAbsoluteRootPath()
                                    ? _pseudoRoot
                                    : _AuthorPrim(parentPath, specifier, forceDef);
    // A failed ancestor ends the chain, and nothing is added below it.
    if (!parent) {
        return parent;
    }
    auto data = std::make_shared<Usd_PrimData>();
    data->path = path;
    data->name = TfToken(path.GetName());
    data->specifier = specifier;
    data->parent = parent.get();
    // Shares the parent's clock, which traces back to the pseudo-root's.
    data->clock = parent->clock;
    // Appended, so children keep authoring order for traversal and export.
    parent->children.push_back(data);
    _prims->Insert(data);
    return data;
}

UsdPrim UsdStage::DefinePrim(const SdfPath& path, const TfToken& typeName) {
    Usd_PrimDataHandle data = _AuthorPrim(path, SdfSpecifierDef, true);
    if (!data) {
        return UsdPrim();
    }
    // Ancestors that already existed as "over" become defined too.
    for (Usd_PrimData* p = data->parent; p && !p->isPseudoRoot; p = p->parent) {
        p->specifier = SdfSpecifierDef;
    }
    // An empty type name leaves any earlier type in place.
    if (!typeName.IsEmpty()) {
        data->typeName = typeName;
    }
    // The prim is authored even when an inactive ancestor hides it, but the caller then gets an
    // invalid prim.
    return data->IsReachable() ? UsdPrim(data) : UsdPrim();
}

UsdPrim UsdStage::OverridePrim(const SdfPath& path) {
    Usd_PrimDataHandle data = _AuthorPrim(path, SdfSpecifierOver, false);
    // As with DefinePrim, an over under an inactive ancestor is still authored, yet an invalid
    // prim is returned.
    return data && data->IsReachable() ? UsdPrim(data) : UsdPrim();
}

bool UsdStage::RemovePrim(const SdfPath& path) {
    Usd_PrimDataHandle data = _FindData(path);
    // An unknown path and the pseudo-root both return false and change nothing.
    if (!data || data->isPseudoRoot) {
        return false;
    }
    // Any indexed prim other than the pseudo-root has a non-null parent, so this dereference
    // holds.
    auto& siblings = data->parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), data), siblings.end());
    // `data` keeps the subtree's root alive until the walk is done; each child is freed when
    // its last holder goes.
    std::function<void(Usd_PrimData*)> removeTree = [&](Usd_PrimData* prim) {
        // Children first, so deeper prims are unindexed and marked removed before the prims above
        // them drop their lists.
        for (const Usd_PrimDataHandle& child : prim->children) {
            removeTree(child.get());
        }
        _prims->Erase(prim->path.GetString());  // before the children are released
        prim->children.clear();
        // Handles held elsewhere now see the prim as removed, and IsReachable answers false before
        // it would follow the cleared parent pointer.
        prim->removed = true;
        prim->parent = nullptr;
    };
    removeTree(data.get());
    return true;
}

// Pre-order, depth-first list of active defined prims, excluding the pseudo-root. For example, def
// /A with def /A/B and over /C gives /A, /A/B; an over also hides its defined descendants.
UsdPrimRange UsdStage::Traverse() const {
    std::vector<UsdPrim> prims;
    std::function<void(const Usd_PrimData*)> walk = [&](const Usd_PrimData* prim) {
        for (const Usd_PrimDataHandle& child : prim->children) {
            if (!child->active || child->specifier != SdfSpecifierDef) {
                continue;  // an inactive or undefined prim hides its subtree
            }
            prims.push_back(UsdPrim(child));
            walk(child.get());
        }
    };
    walk(_pseudoRoot.get());
    return UsdPrimRange(std::move(prims));
}

// Keeps overs and inactive prims themselves; only the descendants of an inactive prim are skipped.
UsdPrimRange UsdStage::TraverseAll() const {
    std::vector<UsdPrim> prims;
    std::function<void(const Usd_PrimData*)> walk = [&](const Usd_PrimData* prim) {
        for (const Usd_PrimDataHandle& child : prim->children) {
            prims.push_back(UsdPrim(child));
            if (child->active) {  // descendants of an inactive prim are not on the stage
                walk(child.get());
            }
        }
    };
    walk(_pseudoRoot.get());
    return UsdPrimRange(std::move(prims));
}

UsdPrim UsdStage::GetDefaultPrim() const {
    if (_defaultPrim.IsEmpty()) {
        return UsdPrim();
    }
    // The stored name is a root-level prim name, so prefixing "/" gives its path; a removed or
    // hidden default prim yields an invalid prim.
    return GetPrimAtPath(SdfPath("/" + _defaultPrim.GetString()));
}

void UsdStage::SetDefaultPrim(const UsdPrim& prim) {
    // Only a valid prim directly under the pseudo-root is accepted; any other argument leaves the
    // default prim as it was.
    if (prim.IsValid() && prim.GetParent().IsPseudoRoot()) {
        _defaultPrim = prim.GetName();
    }
}

// ---- .usda text ----

namespace {

void indent(std::ostream& out, int depth) {
    for (int i = 0; i < depth; ++i) {
        out << "    ";
    }
}

// Writes the asset path and then the prim path, as in @a.usda@</Model>; when neither is set, an
// empty <> is written.
void writeReference(std::ostream& out, const SdfReference& reference) {
    if (!reference.GetAssetPath().empty()) {
        Sdf_WriteValue(out, SdfAssetPath(reference.GetAssetPath()));
    }
    if (!reference.GetPrimPath().IsEmpty()) {
        out << '<' << reference.GetPrimPath().GetString() << '>';
    }
    if (reference.GetAssetPath().empty() && reference.GetPrimPath().IsEmpty()) {
        out << "<>";
    }
}

// `composed`: as the composed stage shows it, where an inactive prim and everything under it are
// left out; otherwise every opinion as authored.
void writePrim(std::ostream& out, const Usd_PrimData& prim, int depth, bool composed) {
    indent(out, depth);
    switch (prim.specifier) {
        case SdfSpecifierDef:
            out << "def ";
            break;
        case SdfSpecifierOver:
            out << "over ";
            break;
        case SdfSpecifierClass:
            out << "class ";
            break;
    }
    if (!prim.typeName.IsEmpty()) {
        out << prim.typeName.GetString() << ' ';
    }
    // The name is always quoted, as in def Xform "World".
    Sdf_WriteQuoted(out, prim.name.GetString());

    // Metadata is gathered first so the parenthesised block appears only when something was
    // authored, in the fixed order active, references, variants, variantSets.
    std::ostringstream metadata;
    if (prim.activeAuthored) {
        indent(metadata, depth + 1);
        metadata << "active = " << (prim.active ? "true" : "false") << '\n';
    }
    if (prim.references.HasKeys()) {
        // The applied items are the explicit or prepended list; an explicit empty list prints
        // None.
        const std::vector<SdfReference> references = prim.references.GetAppliedItems();
        indent(metadata, depth + 1);
        metadata << (prim.references.IsExplicit() ? "references = " : "prepend references = ");
        if (references.empty()) {
            metadata << "None";
        } else if (references.size() == 1) {
            writeReference(metadata, references.front());
        } else {
            metadata << '[';
            for (size_t i = 0; i < references.size(); ++i) {
                metadata << (i ? ", " : "");
                writeReference(metadata, references[i]);
            }
            metadata << ']';
        }
        metadata << '\n';
    }
    if (!prim.variantSelections.empty()) {
        indent(metadata, depth + 1);
        metadata << "variants = {\n";
        // std::map iterates by set name, so selections are written sorted rather than in authoring
        // order.
        for (const auto& [setName, selection] : prim.variantSelections) {
            indent(metadata, depth + 2);
            metadata << "string " << setName << " = ";
            Sdf_WriteQuoted(metadata, selection);
            metadata << '\n';
        }
        indent(metadata, depth + 1);
        metadata << "}\n";
    }
    if (!prim.variantSets.empty()) {
        indent(metadata, depth + 1);
        metadata << "variantSets = [";
        for (size_t i = 0; i < prim.variantSets.size(); ++i) {
            metadata << (i ? ", " : "");
            Sdf_WriteQuoted(metadata, prim.variantSets[i].name);
        }
        metadata << "]\n";
    }
    if (!metadata.str().empty()) {
        out << " (\n" << metadata.str();
        indent(out, depth);
        out << ')';
    }
    out << '\n';
    indent(out, depth);
    out << "{\n";

    for (const Usd_AttributeSpec& attribute : prim.attributes) {
        indent(out, depth + 1);
        if (attribute.custom) {
            out << "custom ";
        }
        if (attribute.variability == SdfVariabilityUniform) {
            out << "uniform ";
        }
        out << attribute.typeName.GetAsToken().GetString() << ' ' << attribute.name.GetString();
        // An attribute with no authored value is written as a declaration only.
        if (!attribute.value.IsEmpty()) {
            out << " = ";
            attribute.typeName._GetImpl()->write(out, attribute.value);
        }
        out << '\n';
    }
    // first records whether anything has been written inside the braces yet, so blank lines
    // separate attributes, children and variant sets.
    bool first = prim.attributes.empty();
    for (const Usd_PrimDataHandle& child : prim.children) {
        if (!first) {
            out << '\n';
        }
        first = false;
        // In composed output an inactive child and its whole subtree are left out.
        if (!composed || child->active) {
            writePrim(out, *child, depth + 1, composed);
        }
    }
    // Variant sets are written with their variant names and empty bodies.
    for (const Usd_VariantSetSpec& set : prim.variantSets) {
        if (!first) {
            out << '\n';
        }
        first = false;
        indent(out, depth + 1);
        out << "variantSet ";
        Sdf_WriteQuoted(out, set.name);
        out << " = {\n";
        for (const std::string& variant : set.variants) {
            indent(out, depth + 2);
            Sdf_WriteQuoted(out, variant);
            out << " {\n";
            indent(out, depth + 2);
            out << "}\n";
        }
        indent(out, depth + 1);
        out << "}\n";
    }
    indent(out, depth);
    out << "}\n";
}

}  // namespace

bool UsdStage::ExportToString(std::string* result, bool addSourceFileComment) const {
    return _Export(result, addSourceFileComment, true);
}

bool SdfLayer::ExportToString(std::string* result) const {
    return _stage->_Export(result, false, false);
}

// composed is true for the stage's export and false for the root layer's; the two differ only in
// whether inactive prims and their subtrees are written.
bool UsdStage::_Export(std::string* result, bool addSourceFileComment, bool composed) const {
    if (!result) {
        return false;
    }
    std::ostringstream out;
    out << "#usda 1.0\n";
    // The layer metadata block is written only when there is a default prim or a doc line to put
    // in it.
    if (addSourceFileComment || !_defaultPrim.IsEmpty()) {
        out << "(\n";
        if (!_defaultPrim.IsEmpty()) {
            out << "    defaultPrim = ";
            Sdf_WriteQuoted(out, _defaultPrim.GetString());
            out << '\n';
        }
        if (addSourceFileComment) {
            out << "    doc = ";
            Sdf_WriteQuoted(out, "Exported from the embedded stage " + _identifier);
            out << '\n';
        }
        out << ")\n";
    }
    for (const Usd_PrimDataHandle& child : _pseudoRoot->children) {
        if (!composed || child->active) {
            // Each root prim is preceded by a blank line, which also separates the first from the
            // header.
            out << '\n';
            writePrim(out, *child, 0, composed);
        }
    }
    *result = out.str();
    return true;
}

// The file is truncated and rewritten; a failed open, write or close leaves the stream failed,
// which is checked only after close.
bool UsdStage::Export(const std::string& filePath, bool addSourceFileComment) const {
    std::string text;
    ExportToString(&text, addSourceFileComment);
    std::ofstream file(filePath, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
        std::fprintf(stderr, "Error: could not write the stage to '%s'\n", filePath.c_str());
        return false;
    }
    return true;
}

PXR_NAMESPACE_CLOSE_SCOPE
