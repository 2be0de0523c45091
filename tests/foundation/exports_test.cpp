// The library exports exactly the names of its interface and links no OpenCL library.
#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::string> RunLines(const std::string& command) {
    std::vector<std::string> lines;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return lines;
    char buf[4096];
    while (fgets(buf, sizeof buf, pipe.get())) {
        std::string s(buf);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        lines.push_back(s);
    }
    return lines;
}

std::string Demangle(const std::string& name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> out(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && out ? std::string(out.get()) : name;
}

struct ExportList {
    std::set<std::string> cNames;
    std::vector<std::string> cxxPrefixes;  // pattern text before the '*'
};

ExportList ReadList() {
    ExportList list;
    std::ifstream in(std::getenv("VERUZ_EXPORTS_LIST"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.find("::") != std::string::npos) {
            list.cxxPrefixes.push_back(line.substr(0, line.find('*')));
        } else {
            list.cNames.insert(line);
        }
    }
    return list;
}

// Defined dynamic symbols of the library (name only, version suffixes dropped).
std::vector<std::string> DefinedSymbols() {
    std::vector<std::string> names;
    for (const auto& line :
         RunLines(std::string("nm -D --defined-only ") + std::getenv("VERUZ_LIBRARY"))) {
        const auto space = line.rfind(' ');
        if (space == std::string::npos) continue;
        std::string name = line.substr(space + 1);
        const auto at = name.find('@');
        if (at != std::string::npos) name = name.substr(0, at);
        names.push_back(name);
    }
    return names;
}

TEST(Exports, DynamicSymbolTableMatchesTheList) {
    const ExportList list = ReadList();
    ASSERT_FALSE(list.cNames.empty());
    const auto symbols = DefinedSymbols();
    ASSERT_FALSE(symbols.empty());
    std::set<std::string> seenC;
    std::set<std::string> seenPrefixes;
    for (const auto& sym : symbols) {
        if (list.cNames.count(sym)) {
            seenC.insert(sym);
            continue;
        }
        const std::string demangled = Demangle(sym);
        bool matched = false;
        for (const auto& prefix : list.cxxPrefixes) {
            if (sym.rfind("_Z", 0) == 0 && demangled.rfind(prefix, 0) == 0) {
                seenPrefixes.insert(prefix);
                matched = true;
            }
        }
        EXPECT_TRUE(matched) << "exported but not in the list: " << sym << " (" << demangled << ")";
    }
    for (const auto& name : list.cNames) EXPECT_TRUE(seenC.count(name)) << "not exported: " << name;
    for (const auto& prefix : list.cxxPrefixes)
        EXPECT_TRUE(seenPrefixes.count(prefix)) << "no symbol of " << prefix;
}

TEST(Exports, NoOpenCLLibraryNeeded) {
    const auto lines = RunLines(std::string("readelf -d ") + std::getenv("VERUZ_LIBRARY"));
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        if (line.find("(NEEDED)") == std::string::npos) continue;
        EXPECT_EQ(line.find("OpenCL"), std::string::npos) << line;
    }
}

}  // namespace
