// VtValue: a type-erased value of any copyable type.
// Plain value types for any thread; Get<T> of another type reports on stderr and yields T().
#pragma once

#include <any>
#include <cstdio>
#include <string>
#include <type_traits>
#include <typeinfo>

#include <pxr/base/vt/array.h>
#include <pxr/pxr.h>

PXR_NAMESPACE_OPEN_SCOPE

class VtValue {
  public:
    VtValue() = default;
    template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, VtValue> &&
                                                      !std::is_array_v<std::remove_reference_t<T>>>>
    VtValue(T&& value) : _value(std::forward<T>(value)) {}
    // Text literals are held as std::string, as the real VtValue does.
    VtValue(const char* text) : _value(std::string(text)) {}

    bool IsEmpty() const { return !_value.has_value(); }

    template <typename T>
    bool IsHolding() const {
        return _value.has_value() && _value.type() == typeid(T);
    }

    // The held T; when another type is held, reports the mismatch and returns T().
    template <typename T>
    const T& Get() const {
        if (const T* held = std::any_cast<T>(&_value)) {
            return *held;
        }
        std::fprintf(
            stderr, "Coding Error: Attempted to get value of type '%s' from VtValue holding '%s'\n",
            typeid(T).name(), _value.has_value() ? _value.type().name() : "empty");
        static const T fallback{};
        return fallback;
    }

    template <typename T>
    T GetWithDefault(const T& fallback = T()) const {
        const T* held = std::any_cast<T>(&_value);
        return held ? *held : fallback;
    }

    // Only after IsHolding<T>() was true.
    template <typename T>
    const T& UncheckedGet() const {
        return *std::any_cast<T>(&_value);
    }

    const std::type_info& GetTypeid() const { return _value.type(); }

  private:
    std::any _value;
};

PXR_NAMESPACE_CLOSE_SCOPE
