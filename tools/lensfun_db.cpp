/*
 * Collects lens records from lensfun XML text and turns one of them into a pixel mapping.
 * LoadLensfunDir feeds each .xml file to ParseLensfunXml, which finds tags by substring search
 * rather than with a full XML parser. A caller narrows the resulting list with FindLensfunLens,
 * then LensfunEntry, and passes the chosen lens and entry to LensfunSource for each output
 * position. Nothing is kept between calls; the lookups report failure by returning false with a
 * message in `error`.
 */
#include "tools/lensfun_db.h"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "tools/raw_io.h"

namespace tool {

namespace {

// Lowercases byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which a plain char can hold for non-ASCII text.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return s;
}

// Makes one pass from left to right and does not rescan what it wrote, so "&amp;lt;" becomes
// "&lt;" and not "<". Entities outside the table, numeric ones included, stay as they are.
std::string Unescape(const std::string& s) {
    static const struct {
        const char* entity;
        char ch;
    } kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        bool done = false;
        if (s[i] == '&')
            for (const auto& e : kEntities) {
                const std::string ent(e.entity);
                if (s.compare(i, ent.size(), ent) == 0) {
                    out += e.ch;
                    // The loop's own ++i supplies the last step past the entity.
                    i += ent.size() - 1;
                    done = true;
                    break;
                }
            }
        if (!done) out += s[i];
    }
    return out;
}

// The value of attribute `name` in a tag's text, or empty.
std::string Attribute(const std::string& tag, const std::string& name) {
    for (size_t at = tag.find(name + "=\""); at != std::string::npos;
         at = tag.find(name + "=\"", at + 1)) {
        // The name must start the tag or follow white space; otherwise a search for "focal" would
        // also accept the tail of real-focal="...".
        if (at > 0 && tag[at - 1] != ' ' && tag[at - 1] != '\t' && tag[at - 1] != '\n') continue;
        const size_t start = at + name.size() + 2, end = tag.find('"', start);
        if (end == std::string::npos) return "";
        return Unescape(tag.substr(start, end - start));
    }
    return "";
}

// Text after the number is ignored, so "1.5x" gives 1.5. Empty, unreadable, infinite and NaN input
// all give the fallback.
double Number(const std::string& s, double fallback) {
    if (s.empty()) return fallback;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    return end != s.c_str() && std::isfinite(v) ? v : fallback;
}

// "4:3" or "1.333".
double Aspect(const std::string& s) {
    // A ratio is made independent of orientation: "4:3" and "3:4" both give 1.333. A missing or
    // non-positive side gives 1.5, while a value without a colon is taken as written.
    const size_t colon = s.find(':');
    if (colon == std::string::npos) return Number(s, 1.5);
    const double w = Number(s.substr(0, colon), 0), h = Number(s.substr(colon + 1), 0);
    return w > 0 && h > 0 ? std::max(w, h) / std::min(w, h) : 1.5;
}

// Text between <name...> and </name> inside [from, to), first occurrence; empty when absent. A
// model with lang="..." is a translation: the plain one is preferred.
std::string Element(const std::string& t, size_t from, size_t to, const std::string& name) {
    std::string fallback;
    for (size_t at = t.find("<" + name, from); at != std::string::npos && at < to;
         at = t.find("<" + name, at + 1)) {
        const size_t close = t.find('>', at);
        // The character after the name rejects longer tag names that merely begin with it. If the
        // match ends the text, the index equals t.size(), which reads as a null character and is
        // rejected too.
        const char after = t[at + name.size() + 1];
        if (close == std::string::npos || (after != '>' && after != ' ')) continue;
        const size_t end = t.find("</" + name + ">", close);
        if (end == std::string::npos || end > to) continue;
        const std::string value = Unescape(t.substr(close + 1, end - close - 1));
        const std::string tag = t.substr(at, close - at);
        if (tag.find("lang=") == std::string::npos) return value;
        // The first translation is kept until one marked "en" replaces it; an element without lang
        // returns at once above.
        if (fallback.empty() || Attribute(tag, "lang") == "en") fallback = value;
    }
    return fallback;
}

}  // namespace

// Matches the literal "<lens>" tag, and stops at a lens that is never closed, keeping those
// already read. Missing numbers take defaults: crop factor 1, coefficients and focal length 0.
std::vector<LensfunLens> ParseLensfunXml(const std::string& t, const std::string& file) {
    std::vector<LensfunLens> lenses;
    for (size_t at = t.find("<lens>"); at != std::string::npos; at = t.find("<lens>", at + 1)) {
        const size_t end = t.find("</lens>", at);
        if (end == std::string::npos) break;
        LensfunLens lens;
        lens.file = file;
        lens.maker = Element(t, at, end, "maker");
        lens.model = Element(t, at, end, "model");
        lens.cropFactor = Number(Element(t, at, end, "cropfactor"), 1);
        lens.aspectRatio = Aspect(Element(t, at, end, "aspect-ratio"));
        // The search runs to the end of the text, so a hit may belong to a later lens; the
        // comparison with `end` rules that out.
        const size_t centre = t.find("<center", at);
        lens.centreShift = centre != std::string::npos && centre < end;
        for (size_t d = t.find("<distortion", at); d != std::string::npos && d < end;
             d = t.find("<distortion", d + 1)) {
            const std::string tag = t.substr(d, t.find('>', d) - d);
            LensfunDistortion e;
            e.model = Attribute(tag, "model");
            e.focal = Number(Attribute(tag, "focal"), 0);
            e.k1 = Number(Attribute(tag, "k1"), 0);
            e.k2 = Number(Attribute(tag, "k2"), 0);
            e.a = Number(Attribute(tag, "a"), 0);
            e.b = Number(Attribute(tag, "b"), 0);
            e.c = Number(Attribute(tag, "c"), 0);
            // LensfunSource evaluates these three models. Entries of another model are dropped,
            // but the lens itself stays, possibly with an empty list.
            if (e.model == "ptlens" || e.model == "poly3" || e.model == "poly5")
                lens.distortion.push_back(e);
        }
        // The crop factor must be positive because LensfunSource divides by it.
        if (!lens.maker.empty() && !lens.model.empty() && lens.cropFactor > 0)
            lenses.push_back(lens);
        at = end;
    }
    return lenses;
}

bool LoadLensfunDir(const std::string& dir, std::vector<LensfunLens>& lenses, std::string& error) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
        error = "cannot read the lensfun database " + dir +
                " (Debian: apt install liblensfun-data-v1; or give --lensfun-dir)";
        return false;
    }
    // readdir promises no order; the sorted set makes the order of the lenses depend on file names
    // alone.
    std::set<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".xml") == 0) names.insert(n);
    }
    closedir(d);
    for (const std::string& n : names) {
        std::vector<uint8_t> bytes;
        // The database's files are well under a megabyte each.
        if (!ReadFileAtMost(dir + "/" + n, size_t{16} << 20, "a lensfun file", bytes, error))
            return false;
        const std::vector<LensfunLens> more =
            ParseLensfunXml(std::string(bytes.begin(), bytes.end()), n);
        // Appends, so a failure at a later file leaves the lenses of earlier files in the vector.
        lenses.insert(lenses.end(), more.begin(), more.end());
    }
    if (lenses.empty()) {
        error = dir + " holds no lensfun lenses";
        return false;
    }
    return true;
}

// An exact match also counts as a partial one, but any exact match sets the partial list aside:
// "50mm" picks the lens of that name even if "50mm II" exists. Two exact matches are still
// ambiguous and fail. An empty `model` is contained in every name, so it succeeds only if the
// maker has a single lens or one with an empty model name.
bool FindLensfunLens(const std::vector<LensfunLens>& lenses, const std::string& maker,
                     const std::string& model, LensfunLens& out, std::string& error) {
    std::vector<const LensfunLens*> exact, partial;
    for (const LensfunLens& l : lenses) {
        if (Lower(l.maker) != Lower(maker)) continue;
        if (Lower(l.model) == Lower(model)) exact.push_back(&l);
        if (Lower(l.model).find(Lower(model)) != std::string::npos) partial.push_back(&l);
    }
    const std::vector<const LensfunLens*>& found = exact.empty() ? partial : exact;
    if (found.size() == 1) {
        out = *found[0];
        return true;
    }
    if (found.empty()) {
        error = "no lensfun lens of maker \"" + maker + "\" whose model contains \"" + model + "\"";
        return false;
    }
    error = "\"" + model + "\" names " + std::to_string(found.size()) + " lensfun lenses of " +
            maker + ":";
    for (size_t k = 0; k < found.size() && k < 8; ++k) error += " \"" + found[k]->model + "\";";
    if (found.size() > 8) error += " ...";
    return false;
}

bool LensfunEntry(const LensfunLens& lens, double focal, LensfunDistortion& out,
                  std::string& error) {
    std::string have;
    for (const LensfunDistortion& d : lens.distortion) {
        // The tolerance absorbs rounding in the parsed number; there is no interpolation between
        // focal lengths. With entries at 18 and 55, asking for 35 fails and the message lists "18,
        // 55". The first of duplicate entries wins.
        if (std::fabs(d.focal - focal) < 1e-6) {
            out = d;
            return true;
        }
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s%g", have.empty() ? "" : ", ", d.focal);
        have += buf;
    }
    error = "\"" + lens.model + "\" has no distortion entry at " + std::to_string(focal) + " mm" +
            (have.empty() ? " (it has none)" : " (it has " + have + " mm)");
    return false;
}

void LensfunSource(const LensfunLens& lens, const LensfunDistortion& d, double crop, int width,
                   int height, double x, double y, double& sx, double& sy) {
    const double w = width - 1.0, h = height - 1.0;
    const double cx = w / 2, cy = h / 2;
    // Rescales the image diagonal to the calibration camera's. A larger `crop` means a smaller
    // sensor, so the unit grows and the same pixel lands at a smaller radius.
    const double calibrationDiagonal = std::hypot(w, h) * crop / lens.cropFactor;
    // A frame with short side s has diagonal s * hypot(aspect, 1), so this recovers s / 2. For a
    // 601x401 image, equal crop factors and aspect 1.5, the diagonal is 721.1 and the unit 721.1 /
    // 1.803 / 2 = 200, half of the 400 pixel short side.
    const double unit = calibrationDiagonal / std::hypot(lens.aspectRatio, 1.0) / 2;
    const double nx = (x - cx) / unit, ny = (y - cy) / unit;
    const double r = std::hypot(nx, ny), r2 = r * r;
    // f multiplies the radius. In poly3 and ptlens the constant term makes f exactly 1 at r = 1,
    // so with k1 = 0.01 poly3 gives 0.99 at the centre; poly5 is 1 at the centre instead. The last
    // branch takes whatever is neither poly3 nor poly5, which from the parser means ptlens.
    double f = 1;
    if (d.model == "poly3")
        f = 1 - d.k1 + d.k1 * r2;
    else if (d.model == "poly5")
        f = 1 + d.k1 * r2 + d.k2 * r2 * r2;
    else
        f = d.a * r2 * r + d.b * r2 + d.c * r + 1 - d.a - d.b - d.c;
    sx = cx + nx * f * unit;
    sy = cy + ny * f * unit;
}

}  // namespace tool
