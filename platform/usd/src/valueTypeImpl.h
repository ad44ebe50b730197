// Inside the library: the record behind each SdfValueTypeName and the .usda writers of values.
// Read-only after first use; any thread.
#pragma once

#include <charconv>
#include <cmath>
#include <ostream>
#include <string>
#include <typeinfo>

#include <pxr/usd/sdf/schema.h>
#include <pxr/usd/sdf/types.h>
#include <pxr/usd/sdf/valueTypeName.h>

PXR_NAMESPACE_OPEN_SCOPE

struct Sdf_ValueTypeImpl {
    TfToken name;
    TfToken role;
    bool isArray = false;
    const std::type_info* cppType = nullptr;
    const Sdf_ValueTypeImpl* scalar = nullptr;
    const Sdf_ValueTypeImpl* array = nullptr;
    bool (*holds)(const VtValue&) = nullptr;
    // Writes the held value as .usda text; only called when holds() is true.
    void (*write)(std::ostream&, const VtValue&) = nullptr;
};

// Shortest text that reads back to the same number; "inf", "-inf" and "nan" as .usda spells them.
template <typename F>
void Sdf_WriteFloat(std::ostream& out, F value) {
    if (std::isnan(value)) {
        out << "nan";
        return;
    }
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.write(buffer, result.ptr - buffer);
}

// Quoted as the real library writes text: double quotes, or single ones when the text holds a
// double quote and no single one; tripled when it holds a line break, which then stays as it is.
inline void Sdf_WriteQuoted(std::ostream& out, const std::string& text) {
    static const char* hex = "0123456789abcdef";
    const char quote =
        text.find('"') != std::string::npos && text.find('\'') == std::string::npos ? '\'' : '"';
    const bool triple = text.find('\n') != std::string::npos;
    const std::string delimiter(triple ? 3 : 1, quote);
    out << delimiter;
    for (unsigned char c : text) {
        if (c == '\n') {
            out << (triple ? "\n" : "\\n");
        } else if (c == '\r') {
            out << "\\r";
        } else if (c == '\t') {
            out << "\\t";
        } else if (c == '\\') {
            out << "\\\\";
        } else if (c == static_cast<unsigned char>(quote)) {
            out << '\\' << static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            out << "\\x" << hex[c >> 4] << hex[c & 0xf];
        } else {
            out << static_cast<char>(c);
        }
    }
    out << delimiter;
}

inline void Sdf_WriteValue(std::ostream& out, bool v) {
    out << (v ? "true" : "false");
}
inline void Sdf_WriteValue(std::ostream& out, uint8_t v) {
    out << static_cast<unsigned>(v);
}
inline void Sdf_WriteValue(std::ostream& out, int v) {
    out << v;
}
inline void Sdf_WriteValue(std::ostream& out, uint32_t v) {
    out << v;
}
inline void Sdf_WriteValue(std::ostream& out, int64_t v) {
    out << v;
}
inline void Sdf_WriteValue(std::ostream& out, uint64_t v) {
    out << v;
}
inline void Sdf_WriteValue(std::ostream& out, GfHalf v) {
    Sdf_WriteFloat(out, static_cast<float>(v));
}
inline void Sdf_WriteValue(std::ostream& out, float v) {
    Sdf_WriteFloat(out, v);
}
inline void Sdf_WriteValue(std::ostream& out, double v) {
    Sdf_WriteFloat(out, v);
}
inline void Sdf_WriteValue(std::ostream& out, const SdfTimeCode& v) {
    Sdf_WriteFloat(out, v.GetValue());
}
inline void Sdf_WriteValue(std::ostream& out, const std::string& v) {
    Sdf_WriteQuoted(out, v);
}
inline void Sdf_WriteValue(std::ostream& out, const TfToken& v) {
    Sdf_WriteQuoted(out, v.GetString());
}
inline void Sdf_WriteValue(std::ostream& out, const SdfAssetPath& v) {
    // @@@ delimits a path that itself contains '@'.
    const std::string& path = v.GetAssetPath();
    const char* delimiter = path.find('@') == std::string::npos ? "@" : "@@@";
    out << delimiter << path << delimiter;
}
template <typename T, size_t N>
void Sdf_WriteValue(std::ostream& out, const Gf_Vec<T, N>& v) {
    out << '(';
    for (size_t i = 0; i < N; ++i) {
        out << (i ? ", " : "");
        Sdf_WriteValue(out, v[i]);
    }
    out << ')';
}
template <size_t N>
void Sdf_WriteValue(std::ostream& out, const Gf_Matrixd<N>& m) {
    out << "( ";
    for (size_t r = 0; r < N; ++r) {
        out << (r ? ", " : "");
        Sdf_WriteValue(out, m.GetRow(r));
    }
    out << " )";
}
template <typename T>
void Sdf_WriteValue(std::ostream& out, const Gf_Quat<T>& q) {
    const auto& im = q.GetImaginary();
    out << '(';
    Sdf_WriteValue(out, q.GetReal());
    for (size_t i = 0; i < 3; ++i) {
        out << ", ";
        Sdf_WriteValue(out, im[i]);
    }
    out << ')';
}
template <typename T>
void Sdf_WriteValue(std::ostream& out, const VtArray<T>& values) {
    out << '[';
    for (size_t i = 0; i < values.size(); ++i) {
        out << (i ? ", " : "");
        Sdf_WriteValue(out, static_cast<T>(values[i]));
    }
    out << ']';
}

PXR_NAMESPACE_CLOSE_SCOPE
