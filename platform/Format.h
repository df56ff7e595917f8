/*
 * Turns each C++ argument into a FormatArg record and sends the list to formatWithArgs. makeArg
 * picks a branch by compile-time type tests: numbers, strings, Value, exceptions, pointers, then
 * types that have description() or a free describe(). shared_ptr and optional overloads unwrap
 * into it, and an empty one becomes "(null)". A type that matches no branch stops compilation.
 * format() expands its arguments left to right, so the positions line up with the conversions in
 * order.
 */
#pragma once

#include "platform/Value.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kestrin {

// One argument of a printf-style format, already reduced to what a conversion can use.
struct FormatArg {
    // kind tells the formatter which field to read. For numbers, text is filled in as well, so
    // that %@ and %s print them in decimal.
    enum class Kind { Signed, Unsigned, Real, Text, Pointer };
    Kind kind = Kind::Text;
    long long i = 0;
    unsigned long long u = 0;
    double d = 0;
    std::string text;
    const void* pointer = nullptr;
};

namespace format_detail {

// Detection idiom: the void_t specialisation is chosen only when calling description() on a const
// T is well-formed.
template <typename T, typename = void>
struct HasDescription : std::false_type {};
template <typename T>
struct HasDescription<T, std::void_t<decltype(std::declval<const T&>().description())>>
    : std::true_type {};

template <typename T, typename = void>
struct HasDescribe : std::false_type {};
// True only when a free describe can be called with a const T.
template <typename T>
struct HasDescribe<T, std::void_t<decltype(describe(std::declval<const T&>()))>> : std::true_type {
};

// Declared first so that the shared_ptr and optional overloads below can call it for what they
// hold.
template <typename T>
FormatArg makeArg(const T& value);

template <typename T>
FormatArg makeArg(const std::shared_ptr<T>& p) {
    // Nested wrappers unwrap in turn; for example, an optional holding a null shared_ptr also
    // gives "(null)".
    if (!p) return FormatArg{FormatArg::Kind::Text, 0, 0, 0, "(null)", nullptr};
    return makeArg(*p);
}

template <typename T>
FormatArg makeArg(const std::optional<T>& v) {
    if (!v) return FormatArg{FormatArg::Kind::Text, 0, 0, 0, "(null)", nullptr};
    return makeArg(*v);
}

// The order of branches matters. bool is integral but not signed, so without its own branch it
// would become Unsigned; here it is Signed, with the text "1" or "0". Enums give their underlying
// value as Signed.
template <typename T>
FormatArg makeArg(const T& value) {
    FormatArg a;
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, bool>) {
        a.kind = FormatArg::Kind::Signed;
        a.i = value ? 1 : 0;
        a.text = value ? "1" : "0";
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        a.kind = FormatArg::Kind::Signed;
        a.i = static_cast<long long>(value);
        a.text = std::to_string(a.i);
    } else if constexpr (std::is_integral_v<D>) {
        a.kind = FormatArg::Kind::Unsigned;
        a.u = static_cast<unsigned long long>(value);
        a.text = std::to_string(a.u);
    } else if constexpr (std::is_enum_v<D>) {
        a.kind = FormatArg::Kind::Signed;
        a.i = static_cast<long long>(value);
        a.text = std::to_string(a.i);
    } else if constexpr (std::is_floating_point_v<D>) {
        a.kind = FormatArg::Kind::Real;
        a.d = static_cast<double>(value);
        a.text = std::to_string(a.d);
    } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
        // A string_view has no NUL to rely on; constructing std::string copies exactly its length.
        a.text = std::string(value);
    } else if constexpr (std::is_array_v<T> &&
                         std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>) {
        // T itself is tested, not D: string literals arrive as char arrays, and their decayed type
        // would be a pointer.
        a.text = std::string(value);
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        a.text = value ? std::string(value) : std::string("(null)");
    } else if constexpr (std::is_same_v<D, Value>) {
        a.text = valueText(value);
    } else if constexpr (std::is_base_of_v<std::exception, D>) {
        a.text = value.what();
    } else if constexpr (std::is_pointer_v<D>) {
        // A pointee with description() or describe() is shown by its text. Only other pointers
        // keep Pointer kind and print as an address.
        if (value == nullptr) {
            a.text = "(null)";
        } else if constexpr (HasDescription<std::remove_pointer_t<D>>::value) {
            a.text = value->description();
        } else if constexpr (HasDescribe<std::remove_pointer_t<D>>::value) {
            a.text = describe(*value);
        } else {
            a.kind = FormatArg::Kind::Pointer;
            a.pointer = static_cast<const void*>(value);
        }
    } else if constexpr (HasDescription<D>::value) {
        a.text = value.description();
    } else if constexpr (HasDescribe<D>::value) {
        a.text = describe(value);
    } else {
        // The condition depends on T, so the assertion fires only when this branch is instantiated
        // for a type that has no text.
        static_assert(sizeof(T) == 0, "no text for this format argument: add description()");
    }
    return a;
}

}  // namespace format_detail

// Formats like printf, with "%@" standing for an argument's text (strings as they are, numbers in
// decimal, records by their description(), absent values as "(null)"). Length modifiers (l, ll,
// q, z, h) are accepted and ignored; a missing argument formats as nothing.
std::string formatWithArgs(std::string_view format, const std::vector<FormatArg>& args);

template <typename... Args>
std::string format(std::string_view fmt, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return formatWithArgs(fmt, {});
    } else {
        // The arguments are bound by const reference and converted in order.
        return formatWithArgs(fmt, {format_detail::makeArg(args)...});
    }
}

}  // namespace kestrin
