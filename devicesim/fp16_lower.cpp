#include "devicesim/fp16_lower.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace devicesim {
namespace {

// Exact float -> half -> float rounding (round to nearest even, overflow to infinity, half
// subnormals kept), written with integer operations so it does not depend on the host
// compiler's half conversions.
const char kPrelude[] =
    "#define cl_khr_fp16 1\n"
    "float devsim_round_half(float f) {\n"
    "  uint u = as_uint(f);\n"
    "  uint s = u & 0x80000000u;\n"
    "  uint a = u & 0x7fffffffu;\n"
    "  if (a >= 0x7f800000u) return f;\n"
    "  if (a < 0x38800000u) {\n"
    "    float m = rint(as_float(a) * 16777216.0f) * 5.9604644775390625e-8f;\n"
    "    return as_float(s | as_uint(m));\n"
    "  }\n"
    "  a = (a + 0x00000fffu + ((a >> 13) & 1u)) & 0xffffe000u;\n"
    "  if (a >= 0x47800000u) a = 0x7f800000u;\n"
    "  return as_float(s | a);\n"
    "}\n"
    "float2 devsim_round_half2(float2 v) {\n"
    "  return (float2)(devsim_round_half(v.s0), devsim_round_half(v.s1));\n"
    "}\n"
    "float3 devsim_round_half3(float3 v) {\n"
    "  return (float3)(devsim_round_half(v.s0), devsim_round_half(v.s1), "
    "devsim_round_half(v.s2));\n"
    "}\n"
    "float4 devsim_round_half4(float4 v) {\n"
    "  return (float4)(devsim_round_half2(v.s01), devsim_round_half2(v.s23));\n"
    "}\n"
    "float8 devsim_round_half8(float8 v) {\n"
    "  return (float8)(devsim_round_half4(v.lo), devsim_round_half4(v.hi));\n"
    "}\n"
    "float16 devsim_round_half16(float16 v) {\n"
    "  return (float16)(devsim_round_half8(v.lo), devsim_round_half8(v.hi));\n"
    "}\n"
    "#define devsim_read_imageh(...) devsim_round_half4(read_imagef(__VA_ARGS__))\n"
    "#define devsim_convert_half(x) devsim_round_half(convert_float(x))\n"
    "#define devsim_convert_half2(x) devsim_round_half2(convert_float2(x))\n"
    "#define devsim_convert_half3(x) devsim_round_half3(convert_float3(x))\n"
    "#define devsim_convert_half4(x) devsim_round_half4(convert_float4(x))\n"
    "#define devsim_convert_half8(x) devsim_round_half8(convert_float8(x))\n"
    "#define devsim_convert_half16(x) devsim_round_half16(convert_float16(x))\n"
    "#line 1\n";

// Callers compare the whole remaining text with these entries, so the order is free and a width
// such as 5 matches nothing. The matchers return pointers to these literals, which stay valid for
// the whole run.
const char* const kWidths[] = {"", "2", "3", "4", "8", "16"};

// The cast matters because the ctype functions are undefined for negative values, which a byte of
// non-ASCII text can be where char is signed.
bool IsIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsIdent(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// "half" followed by a vector width ("", "2", ... "16"); returns the width text or null.
const char* HalfWidth(const std::string& id, const char* prefix) {
    size_t n = std::strlen(prefix);
    // The scalar type gives a non-null pointer to empty text, so callers must test the pointer and
    // not the text. With the prefix "half", half16 gives "16", while halfway and half_t give null.
    if (id.compare(0, n, prefix) != 0) return nullptr;
    std::string rest = id.substr(n);
    for (const char* w : kWidths)
        if (rest == w) return w;
    return nullptr;
}

// convert_halfN with an optional rounding-mode suffix.
const char* ConvertWidth(const std::string& id) {
    const char* prefix = "convert_half";
    if (id.compare(0, std::strlen(prefix), prefix) != 0) return nullptr;
    std::string rest = id.substr(std::strlen(prefix));
    // At most one mode is cut from the end before the width is compared: convert_half4_rte leaves
    // "4". Other suffixes stay in the text, match no width and give null.
    for (const char* mode : {"_rte", "_rtz", "_rtp", "_rtn"}) {
        size_t m = std::strlen(mode);
        if (rest.size() >= m && rest.compare(rest.size() - m, m, mode) == 0) {
            rest.resize(rest.size() - m);
            break;
        }
    }
    for (const char* w : kWidths)
        if (rest == w) return w;
    return nullptr;
}

// Position of the next token after whitespace and comments.
size_t SkipSpace(const std::string& s, size_t i) {
    while (i < s.size()) {
        if (std::isspace(static_cast<unsigned char>(s[i]))) {
            ++i;
            continue;
        }
        if (s.compare(i, 2, "//") == 0) {
            while (i < s.size() && s[i] != '\n') ++i;
            continue;
        }
        if (s.compare(i, 2, "/*") == 0) {
            size_t e = s.find("*/", i + 2);
            // An unterminated comment swallows the rest of the text.
            i = e == std::string::npos ? s.size() : e + 2;
            continue;
        }
        break;
    }
    return i;
}

// A directive "#pragma OPENCL EXTENSION cl_khr_fp16 : enable|disable" (body after '#').
bool IsFp16Pragma(const std::string& body) {
    // Colons and backslashes separate words just as spaces do, so "cl_khr_fp16:enable" and a
    // directive continued over several lines both give the same five words.
    std::vector<std::string> words;
    std::string w;
    for (char c : body) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ':' || c == '\\') {
            if (!w.empty()) words.push_back(w), w.clear();
        } else {
            w += c;
        }
    }
    if (!w.empty()) words.push_back(w);
    return words.size() == 5 && words[0] == "pragma" && words[1] == "OPENCL" &&
           words[2] == "EXTENSION" && words[3] == "cl_khr_fp16" &&
           (words[4] == "enable" || words[4] == "disable");
}

}  // namespace

const char* Fp16Prelude() {
    return kPrelude;
}

Fp16Lowering LowerFp16(const std::string& s) {
    Fp16Lowering r;
    std::string& out = r.text;
    out.reserve(s.size() + sizeof kPrelude + 64);
    out += kPrelude;
    // True while only whitespace and comments have been seen since the last newline. This tells a
    // directive's # from one inside a macro body, such as the stringizing operator.
    bool lineStart = true;
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '\n') {
            out += c;
            ++i;
            lineStart = true;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            out += c;
            ++i;
            continue;
        }
        // Comments are copied whole so that words in them are not rewritten. They leave lineStart
        // alone, since a directive may follow a block comment on the same line.
        if (s.compare(i, 2, "//") == 0) {
            size_t e = s.find('\n', i);
            if (e == std::string::npos) e = s.size();
            out.append(s, i, e - i);
            i = e;
            continue;
        }
        if (s.compare(i, 2, "/*") == 0) {
            size_t e = s.find("*/", i + 2);
            e = e == std::string::npos ? s.size() : e + 2;
            out.append(s, i, e - i);
            i = e;
            continue;
        }
        if (c == '"' || c == '\'') {
            size_t e = i + 1;
            while (e < s.size() && s[e] != c && s[e] != '\n') e += (s[e] == '\\') ? 2u : 1u;
            // A backslash skips two characters, so one at the very end of the text can push e past
            // it; the end is clamped before the copy.
            e = e < s.size() ? e + 1 : s.size();
            out.append(s, i, e - i);
            i = e;
            lineStart = false;
            continue;
        }
        if (c == '#' && lineStart) {
            // The directive runs to the end of the line, backslash continuations included.
            size_t e = i + 1;
            while (e < s.size() && !(s[e] == '\n' && s[e - 1] != '\\')) ++e;
            if (IsFp16Pragma(s.substr(i + 1, e - i - 1))) {
                for (size_t k = i; k < e; ++k)
                    if (s[k] == '\n') out += '\n';  // keep the line numbering
                ++r.replaced;
                i = e;
                continue;
            }
            // For other directives just the # is copied and the rest goes through the normal token
            // rules, so half in a #define body is lowered too.
            out += c;
            ++i;
            lineStart = false;
            continue;
        }
        lineStart = false;
        if (IsIdentStart(c)) {
            size_t e = i;
            while (e < s.size() && IsIdent(s[e])) ++e;
            // The whole identifier is taken before matching, so half inside a longer name such as
            // vload_half is left alone.
            std::string id = s.substr(i, e - i);
            i = e;
            if (const char* w = HalfWidth(id, "half")) {
                if (i < s.size() && s[SkipSpace(s, i)] == '*') {
                    out +=
                        id;  // half pointers keep their 2-byte elements (vload_half, vstore_half)
                } else {
                    out += "float";
                    out += w;
                    ++r.replaced;
                }
            } else if (id == "read_imageh") {
                // The prelude macro reads with read_imagef and rounds each channel. A tie goes to
                // the even neighbour: bits 0x3f801000 become 0x3f800000, and 0x3f803000 become
                // 0x3f804000. From 65520 upwards the result is infinity.
                out += "devsim_read_imageh";
                ++r.replaced;
            } else if (id == "write_imageh") {
                // No helper is needed here: the colour argument was a half4 and is a float4 after
                // lowering, which is what write_imagef takes.
                out += "write_imagef";
                ++r.replaced;
            } else if (const char* cw = ConvertWidth(id)) {
                out += "devsim_convert_half";
                out += cw;
                ++r.replaced;
            } else {
                out += id;
            }
            continue;
        }
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            // A preprocessing number; a floating literal with the half suffix becomes a float one.
            size_t e = i;
            while (e < s.size()) {
                char d = s[e];
                if (IsIdent(d) || d == '.') {
                    ++e;
                    continue;
                }
                // A sign belongs to the number only straight after an exponent letter: 1.5e-3h is
                // one token, while 1.5h-3 ends before the minus.
                if ((d == '+' || d == '-') && std::strchr("eEpP", s[e - 1])) {
                    ++e;
                    continue;
                }
                break;
            }
            std::string num = s.substr(i, e - i);
            i = e;
            // Hex digits include e, so 0x1e would pass for a floating literal by its letters
            // alone; hex numbers are therefore kept as they are.
            bool hexnum = num.size() > 1 && num[0] == '0' && (num[1] == 'x' || num[1] == 'X');
            bool floating = num.find_first_of(".eE") != std::string::npos;
            // 1.5h and 2e3h become 1.5f and 2e3f. Without a point or exponent, as in 2h, the
            // number is copied unchanged, because 2f would not be a valid literal either.
            if (!hexnum && floating && (num.back() == 'h' || num.back() == 'H')) {
                num.back() = 'f';
                ++r.replaced;
            }
            out += num;
            continue;
        }
        // Operators and punctuation end up here and are copied one character at a time.
        out += c;
        ++i;
    }
    return r;
}

}  // namespace devicesim
