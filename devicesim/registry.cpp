// Object registry: kind, small id and application-held reference count of every handle the
// emulator hands out, and the live counts per kind.
#include <mutex>
#include <unordered_map>

#include "devicesim/devsim.h"

namespace devicesim {
namespace {

// Indexed by Kind, so the order must follow the enum. KindFromName relies on the same order to
// turn a name back into a kind.
const char* const kKindNames[kKindCount] = {"mem",     "image",        "program", "kernel",
                                            "queue",   "device_queue", "context", "event",
                                            "sampler", "platform",     "device"};

// One tracked handle. For counted kinds refs starts at 1, and the release that brings it to 0
// erases the entry.
struct Entry {
    Kind kind;
    uint32_t id;
    int refs;
    std::string label;
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<const void*, Entry> entries;
    // Last id given out per kind; it is incremented before use, so the first object of a kind is
    // number 1.
    uint32_t nextId[kKindCount] = {};
    // Entries per counted kind, not references: an object with refs=3 counts once. It has to
    // change with every counted entry added, replaced or erased.
    int live[kKindCount] = {};
};

Registry& Reg() {
    static Registry* r = new Registry;  // never destroyed: objects may be released at exit
    return *r;
}

}  // namespace

const char* KindName(Kind k) {
    return (k >= 0 && k < kKindCount) ? kKindNames[k] : "?";
}

int KindFromName(const char* name) {
    if (!name) return -1;
    for (int k = 0; k < kKindCount; ++k)
        if (std::string(name) == kKindNames[k]) return k;
    return -1;
}

// A handle already known under the same kind only gains a reference and keeps its id and label.
// Otherwise it gets a fresh entry with one reference.
void RegAdd(const void* handle, Kind kind, const char* label) {
    if (!handle) return;
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.entries.find(handle);
    if (it != r.entries.end() && it->second.kind == kind) {
        ++it->second.refs;  // the runtime handed out an object the application already holds
        return;
    }
    // The address is now used for another kind, so the entry is about to be overwritten; without
    // this decrement the old kind's live count would stay one too high.
    if (it != r.entries.end() && it->second.kind < kCountedKinds) --r.live[it->second.kind];
    Entry e{kind, ++r.nextId[kind], 1, label ? label : ""};
    r.entries[handle] = e;
    if (kind < kCountedKinds) ++r.live[kind];
}

// Gives a handle an id for the trace without touching the live counts or adding a reference. A
// handle already present keeps its entry.
void RegNameOnly(const void* handle, Kind kind) {
    if (!handle) return;
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.entries.count(handle)) return;
    r.entries[handle] = Entry{kind, ++r.nextId[kind], 1, ""};
}

void RegRetain(const void* handle) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.entries.find(handle);
    if (it != r.entries.end()) ++it->second.refs;
}

// True only when this call dropped the last reference: with refs=2 the first release returns false
// and the second true. Unknown handles and uncounted kinds return false and change nothing.
bool RegRelease(const void* handle) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.entries.find(handle);
    if (it == r.entries.end() || it->second.kind >= kCountedKinds) return false;
    if (--it->second.refs > 0) return false;
    --r.live[it->second.kind];
    r.entries.erase(it);
    return true;
}

bool RegKind(const void* handle, Kind* kind) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.entries.find(handle);
    if (it == r.entries.end()) return false;
    *kind = it->second.kind;
    return true;
}

std::string RegLabel(const void* handle) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.entries.find(handle);
    return it == r.entries.end() ? std::string() : it->second.label;
}

// Takes the registry mutex, which is not recursive, so it must not be called with that mutex held.
// A registered handle gives text such as "kernel#3", an unregistered one its address in hex.
std::string HandleText(const void* handle) {
    if (!handle) return "null";
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.entries.find(handle);
    if (it == r.entries.end()) return Hex(reinterpret_cast<uintptr_t>(handle));
    return std::string(kKindNames[it->second.kind]) + "#" + std::to_string(it->second.id);
}

// A negative kind asks for the total over all counted kinds; an uncounted kind gives 0.
int LiveCount(int kind) {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (kind >= 0) return kind < kCountedKinds ? r.live[kind] : 0;
    int total = 0;
    for (int k = 0; k < kCountedKinds; ++k) total += r.live[k];
    return total;
}

// The entries come in hash map order, so the text is not sorted by kind or id.
std::string LiveSummary() {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::string out;
    for (const auto& [handle, e] : r.entries) {
        if (e.kind >= kCountedKinds) continue;
        if (!out.empty()) out += ' ';
        out += std::string(kKindNames[e.kind]) + "#" + std::to_string(e.id) +
               "(refs=" + std::to_string(e.refs) + (e.label.empty() ? "" : " " + e.label) + ")";
    }
    return out;
}

// Since the counters restart while held objects keep their ids, a new object can get the same text
// as an older one that is still held.
void RegResetIds() {
    Registry& r = Reg();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& n : r.nextId) n = 0;
    // Objects still held keep their old ids; platforms and devices get new ones when next seen.
    for (auto it = r.entries.begin(); it != r.entries.end();) {
        if (it->second.kind >= kCountedKinds)
            it = r.entries.erase(it);
        else
            ++it;
    }
}

}  // namespace devicesim
