/*
 * Implements the printf-like formatter. The text is walked one character at a time and copied as
 * it is until a '%'. From there the flags, width and precision are rebuilt into a fresh spec and
 * any length modifiers are dropped. The next argument is then passed to snprintf through
 * printfOne, with a length modifier that fits the type the argument was widened to. asSigned,
 * asUnsigned and asReal turn any numeric FormatArg into the type a conversion needs. argText gives
 * the text for %@, %s and %p. One cursor takes arguments in order, shared by '*' widths and by
 * conversions.
 */
#include "platform/Format.h"

#include <cstdio>

namespace kestrin {
namespace {

// Tries a 128-byte stack buffer first. snprintf returns the full length without the NUL, so a
// 200-character result returns 200, and the second pass then writes into 201 bytes and trims back
// to 200. A negative result, which is a format or encoding error, gives an empty string.
std::string printfOne(const std::string& spec, auto value) {
    char small[128];
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), spec.c_str(), value);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Real values are truncated toward zero, so 2.9 gives 2. Text and Pointer arguments give 0.
long long asSigned(const FormatArg& a) {
    switch (a.kind) {
        case FormatArg::Kind::Signed:
            return a.i;
        case FormatArg::Kind::Unsigned:
            return static_cast<long long>(a.u);
        case FormatArg::Kind::Real:
            return static_cast<long long>(a.d);
        default:
            return 0;
    }
}

// A negative Signed value wraps modulo 2^64, so -1 under %x prints as ffffffffffffffff.
unsigned long long asUnsigned(const FormatArg& a) {
    switch (a.kind) {
        case FormatArg::Kind::Signed:
            return static_cast<unsigned long long>(a.i);
        case FormatArg::Kind::Unsigned:
            return a.u;
        case FormatArg::Kind::Real:
            return static_cast<unsigned long long>(a.d);
        default:
            return 0;
    }
}

double asReal(const FormatArg& a) {
    switch (a.kind) {
        case FormatArg::Kind::Signed:
            return static_cast<double>(a.i);
        case FormatArg::Kind::Unsigned:
            return static_cast<double>(a.u);
        case FormatArg::Kind::Real:
            return a.d;
        default:
            return 0;
    }
}

std::string argText(const FormatArg& a) {
    if (a.kind == FormatArg::Kind::Pointer) return printfOne("%p", a.pointer);
    if (a.kind == FormatArg::Kind::Real) return printfOne("%g", a.d);
    return a.text;
}

}  // namespace

std::string formatWithArgs(std::string_view fmt, const std::vector<FormatArg>& args) {
    std::string out;
    out.reserve(fmt.size() + 16 * args.size());
    size_t next = 0;
    // Returns nullptr once the arguments run out, so a missing argument renders as empty text or
    // 0. It is never read past the end of the vector.
    auto take = [&]() -> const FormatArg* { return next < args.size() ? &args[next++] : nullptr; };

    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%') {
            out += c;
            continue;
        }
        // "%" [flags] [width] ["." precision] [length] conversion
        size_t start = i;
        // start stays on the '%' so that an unknown conversion can be echoed from there.
        size_t j = i + 1;
        std::string spec = "%";
        while (j < fmt.size() && std::string_view("-+ #0'").find(fmt[j]) != std::string_view::npos)
            spec += fmt[j++];
        // A '*' consumes an argument and writes its value into the spec as digits. For example,
        // "%*d" with the arguments (5, 42) builds "%5", then "%5lld", and gives "   42".
        auto digitsOrStar = [&]() {
            if (j < fmt.size() && fmt[j] == '*') {
                const FormatArg* w = take();
                spec += std::to_string(w ? asSigned(*w) : 0);
                ++j;
                return;
            }
            while (j < fmt.size() && fmt[j] >= '0' && fmt[j] <= '9') spec += fmt[j++];
        };
        digitsOrStar();
        if (j < fmt.size() && fmt[j] == '.') {
            spec += fmt[j++];
            digitsOrStar();
        }
        // The length modifiers are skipped because each case appends its own ("ll" or none),
        // matched to the widened argument type.
        while (j < fmt.size() && std::string_view("hlqzjtL").find(fmt[j]) != std::string_view::npos)
            ++j;
        // A '%' whose spec runs to the end of the text is copied as it stands, so "50%" stays
        // "50%".
        if (j >= fmt.size()) {  // lone "%" at the end
            out.append(fmt.substr(i));
            break;
        }
        char conv = fmt[j];
        // Moves the loop onto the conversion character, so the loop's ++i resumes right after it.
        i = j;
        switch (conv) {
            // "%%" consumes no argument.
            case '%':
                out += '%';
                break;
            // The text goes through %s, so flags, width and precision still apply; "%-6@" with
            // "ab" gives "ab    ".
            case '@': {
                const FormatArg* a = take();
                std::string text = a ? argText(*a) : std::string();
                out += printfOne(spec + "s", text.c_str());
                break;
            }
            case 'd':
            case 'i': {
                const FormatArg* a = take();
                // A text argument under %d is printed as it is instead of becoming 0.
                if (a && a->kind == FormatArg::Kind::Text) {
                    out += printfOne(spec + "s", a->text.c_str());
                } else {
                    out += printfOne(spec + "lld", a ? asSigned(*a) : 0LL);
                }
                break;
            }
            case 'u':
            case 'x':
            case 'X':
            case 'o': {
                const FormatArg* a = take();
                // The spec becomes, for example, "%08llx", matching the unsigned long long passed.
                out += printfOne(spec + "ll" + conv, a ? asUnsigned(*a) : 0ULL);
                break;
            }
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G': {
                const FormatArg* a = take();
                // No modifier is added, since these conversions take a double as it is.
                out += printfOne(spec + conv, a ? asReal(*a) : 0.0);
                break;
            }
            case 's':
            case 'S': {
                const FormatArg* a = take();
                std::string text = a ? argText(*a) : std::string();
                out += printfOne(spec + "s", text.c_str());
                break;
            }
            case 'c': {
                const FormatArg* a = take();
                out += printfOne(spec + "c", static_cast<int>(a ? asSigned(*a) : 0));
                break;
            }
            case 'p': {
                const FormatArg* a = take();
                // The spec is ignored here. A pointer prints through %p, and any other argument
                // prints as its text.
                out += a ? argText(*a) : std::string();
                break;
            }
            // Consumes no argument of its own, though a '*' in the spec already has. For example,
            // "%5k" is written back unchanged.
            default:  // unknown conversion: keep the text as written
                out.append(fmt.substr(start, j - start + 1));
                break;
        }
    }
    return out;
}

}  // namespace kestrin
