#include "UsdaWriter.h"

#include "UsdValueText.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ext/stdio_filebuf.h>
#include <ostream>
#include <set>

namespace QuorvelOmniverseConnector {

namespace {

std::string number(double value) {
    // Time codes: six decimals are plenty and keep resampled codes whole.
    return UsdValueText::number(std::round(value * 1e6) / 1e6);
}

std::string quoted(const std::string& text) {
    return UsdValueText::quoted(text);
}

std::string nameOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// Sample times are seconds; the layer counts in time codes.
void writeSeries(std::ostream& out, const std::string& indent, const std::string& declaration,
                 const BakedAnimation::Series& series, double timeCodesPerSecond) {
    out << indent << declaration << ".timeSamples = {\n";
    for (const auto& [seconds, value] : series.samples) {
        out << indent << "    " << number(seconds * timeCodesPerSecond) << ": " << value << ",\n";
    }
    out << indent << "}\n";
}

class LayerText {
  public:
    LayerText(const BakedAnimation& animation, std::ostream& out)
        : _animation(animation), _out(out) {
        // Every ancestor of a baked prim is written too, so the layer stands on its own.
        for (const auto& entry : animation.prims) {
            std::string path = entry.first;
            _paths.insert(path);
            for (size_t slash = path.rfind('/'); slash != 0 && slash != std::string::npos;
                 slash = path.rfind('/')) {
                path.resize(slash);
                _paths.insert(path);
            }
        }
    }

    void write() {
        const BakedAnimation& a = _animation;
        _out << "#usda 1.0\n(\n";
        _out << "    doc = "
             << quoted("Baked by quorvel-bake from " + a.source + ": " + std::to_string(a.frames) +
                       " frames. Variant selections cannot be time-sampled: each "
                       "prim carries the last selection of the capture.")
             << "\n";
        const std::string first = firstRoot();
        if (!first.empty()) {
            _out << "    defaultPrim = " << quoted(first) << "\n";
        }
        _out << "    startTimeCode = " << number(a.startTimeCode * a.timeCodesPerSecond) << "\n";
        _out << "    endTimeCode = " << number(a.endTimeCode * a.timeCodesPerSecond) << "\n";
        _out << "    timeCodesPerSecond = " << number(a.timeCodesPerSecond) << "\n";
        _out << "    framesPerSecond = " << number(a.timeCodesPerSecond) << "\n";
        _out << ")\n";
        writeChildren("", "");
        writeBuiltInShapes();
    }

  private:
    // "cube" and "circle" name the application's built-in shapes, not files: the file brings its
    // own, as abstract prims that are never drawn themselves, so any viewer shows the elements.
    static bool isBuiltInShape(const std::string& asset) {
        return asset == "cube" || asset == "circle";
    }

    static std::string referenceText(const std::string& asset) {
        return isBuiltInShape(asset) ? "</" + asset + ">" : "@" + asset + "@";
    }

    void writeBuiltInShapes() {
        std::set<std::string> used;
        for (const auto& entry : _animation.prims) {
            for (const std::string& asset : entry.second.references) {
                if (isBuiltInShape(asset) && _paths.count("/" + asset) == 0) {
                    used.insert(asset);
                }
            }
        }
        for (const std::string& shape : used) {
            _out << "\nclass " << (shape == "cube" ? "Cube" : "Sphere") << " " << quoted(shape)
                 << "\n{\n}\n";
        }
    }

    std::string firstRoot() const {
        for (const std::string& path : _paths) {
            if (path.find('/', 1) == std::string::npos) {
                return nameOf(path);
            }
        }
        return "";
    }

    // Children of `parent` ("" for the root), in path order.
    void writeChildren(const std::string& parent, const std::string& indent) {
        const std::string prefix = parent + "/";
        for (auto it = _paths.lower_bound(prefix); it != _paths.end(); ++it) {
            if (it->compare(0, prefix.size(), prefix) != 0) {
                break;
            }
            if (it->find('/', prefix.size()) == std::string::npos) {
                writePrim(*it, indent);
            }
        }
    }

    void writePrim(const std::string& path, const std::string& indent) {
        const auto found = _animation.prims.find(path);
        const BakedAnimation::Prim* prim =
            found == _animation.prims.end() ? nullptr : &found->second;
        _out << "\n" << indent;
        if (prim && prim->belowElement) {
            _out << "over";  // it comes from the element's referenced asset
        } else if (prim && prim->element && !prim->references.empty()) {
            // No type of its own: a type here is stronger than the referenced shape's or
            // asset's, and the element would be a bare Xform that no viewer draws.
            _out << "def";
        } else if (prim && (prim->element || !prim->transform.empty())) {
            _out << "def Xform";
        } else {
            _out << "def";  // no type opinion: over a scene, the scene's type stands
        }
        _out << " " << quoted(nameOf(path));
        if (prim &&
            (!prim->references.empty() || prim->instanceable || !prim->variantSelections.empty())) {
            _out << " (\n";
            if (!prim->references.empty()) {
                _out << indent << "    prepend references = [";
                for (size_t i = 0; i < prim->references.size(); ++i) {
                    _out << (i ? ", " : "") << referenceText(prim->references[i]);
                }
                _out << "]\n";
            }
            if (prim->instanceable) {
                _out << indent << "    instanceable = true\n";
            }
            if (!prim->variantSelections.empty()) {
                _out << indent << "    variants = {\n";
                for (const auto& [set, selection] : prim->variantSelections) {
                    _out << indent << "        string " << set << " = " << quoted(selection)
                         << "\n";
                }
                _out << indent << "    }\n";
            }
            _out << indent << ")";
        }
        _out << "\n" << indent << "{\n";
        const std::string inner = indent + "    ";
        if (prim) {
            writeBody(*prim, inner);
        }
        writeChildren(path, inner);
        _out << indent << "}\n";
    }

    void writeBody(const BakedAnimation::Prim& prim, const std::string& indent) {
        if (!prim.variantSelections.empty()) {
            // Selections are metadata: they cannot change over time, so the last one is kept.
            _out << indent
                 << "# variant selections cannot be time-sampled: the last ones of the capture\n";
        }
        if (!prim.transform.empty()) {
            writeSeries(_out, indent, "matrix4d xformOp:transform", prim.transform,
                        _animation.timeCodesPerSecond);
            // The samples are world matrices: the ancestors' transforms must not apply again.
            _out << indent
                 << "uniform token[] xformOpOrder = [\"!resetXformStack!\", "
                    "\"xformOp:transform\"]\n";
        }
        if (!prim.visibility.empty()) {
            writeSeries(_out, indent, "token visibility", prim.visibility,
                        _animation.timeCodesPerSecond);
        }
        for (const auto& [name, attribute] : prim.attributes) {
            writeSeries(_out, indent, attribute.typeName + " " + name, attribute.series,
                        _animation.timeCodesPerSecond);
        }
    }

    const BakedAnimation& _animation;
    std::ostream& _out;
    std::set<std::string> _paths;
};

}  // namespace

void UsdaWriter::write(const BakedAnimation& animation, std::ostream& out) {
    LayerText(animation, out).write();
}

bool UsdaWriter::writeFile(const BakedAnimation& animation, OutputFile& output) {
    const int fd = output.release();
    if (fd < 0) {
        _error = std::string("nothing to write to: ") + output.partialPath() + " is not open";
        output.discard();
        return false;
    }
    bool written = false;
    {
        // The file buffer owns the descriptor from here and closes it.
        __gnu_cxx::stdio_filebuf<char> file(fd, std::ios::out | std::ios::binary);
        std::ostream out(&file);
        write(animation, out);
        out.flush();
        written = static_cast<bool>(out) && file.close() != nullptr;
    }
    if (!written) {
        _error = std::string("cannot write ") + output.partialPath() + ": " + std::strerror(errno);
        output.discard();
        return false;
    }
    return true;
}

}  // namespace QuorvelOmniverseConnector
