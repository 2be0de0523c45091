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

#include "tests/loader/forwarder_calls.h"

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

// The product's list of C names (lines with "::" are its linker patterns for the C++ classes).
std::set<std::string> ProductCNames() {
    std::set<std::string> names;
    std::ifstream in(std::getenv("VERUZ_EXPORTS_LIST"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || line.find("::") != std::string::npos) continue;
        names.insert(line);
    }
    return names;
}

// Every C++ name of the interface, written out: the engine class and its catalogue row, and the
// loader class with its constructor, the two parse operations, get and the destructor.
const std::set<std::string> kCxxNames{
    "OpenCLEngine::CompileSource(std::string, std::string, std::string)",
    "OpenCLEngine::CompileSource(std::vector<std::string>, std::string)",
    "OpenCLEngine::CompileSourceFromCode(std::vector<std::string>, std::string)",
    "OpenCLEngine::FindKernel(std::string)",
    "OpenCLEngine::GetModulePath()",
    "OpenCLEngine::Init(int, void*, void*)",
    "OpenCLEngine::LoadBin(char const*, int)",
    "OpenCLEngine::LoadBin(std::string)",
    "OpenCLEngine::PrintDeviceInfos()",
    "OpenCLEngine::Release()",
    "OpenCLEngine::ReleaseKernels()",
    "OpenCLEngine::_device_infos",
    "clDeviceInfoItem::Probe(_cl_device_id*)",
    "tarnGpuBase::OpenclSymbols::OpenclSymbols()",
    "tarnGpuBase::OpenclSymbols::get()",
    "tarnGpuBase::OpenclSymbols::parseMaliSymbols(std::string const&)",
    "tarnGpuBase::OpenclSymbols::parseSymbols(std::string const&)",
    "tarnGpuBase::OpenclSymbols::~OpenclSymbols()",
};

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

// A demangled name with the standard library's spellings shortened (std::string, std::vector of
// strings) and its ABI tags dropped.
std::string Plain(std::string name) {
    ReplaceAll(name, "std::__cxx11::", "std::");
    ReplaceAll(name, "[abi:cxx11]", "");
    ReplaceAll(name, "std::basic_string<char, std::char_traits<char>, std::allocator<char> >",
               "std::string");
    ReplaceAll(name, "std::vector<std::string, std::allocator<std::string > >",
               "std::vector<std::string>");
    return name;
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

// C names: the product's list and the test's own list of OpenCL entry points, nothing else. C++
// names: exactly the interface above, each constructor and destructor variant included.
TEST(Exports, DynamicSymbolTableIsExactlyTheInterface) {
    std::set<std::string> expectedC = ProductCNames();
    ASSERT_FALSE(expectedC.empty());
    for (const std::string& name : loader_test::TableNames()) {
        EXPECT_EQ(expectedC.count(name), 0u) << name << ": the entry points come from the table";
        expectedC.insert(name);
    }
    expectedC.insert("clImportMemoryARM");
    ASSERT_EQ(expectedC.size(), ProductCNames().size() + 49);

    const auto symbols = DefinedSymbols();
    ASSERT_FALSE(symbols.empty());
    std::set<std::string> seenC, seenCxx;
    for (const auto& sym : symbols) {
        if (sym.rfind("_Z", 0) == 0) {
            const std::string name = Plain(Demangle(sym));
            EXPECT_TRUE(kCxxNames.count(name))
                << "exported C++ name not in the interface: " << name;
            seenCxx.insert(name);
        } else {
            EXPECT_TRUE(expectedC.count(sym)) << "exported but not in the list: " << sym;
            seenC.insert(sym);
        }
    }
    for (const auto& name : expectedC) EXPECT_TRUE(seenC.count(name)) << "not exported: " << name;
    for (const auto& name : kCxxNames) EXPECT_TRUE(seenCxx.count(name)) << "not exported: " << name;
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
