// The registry export text format ("Windows Registry Editor Version 5.00" or "REGEDIT4", then
// [HIVE\key\...] sections of "name"="text", "name"=dword:hhhhhhhh, "name"=hex(t):bb,... and @ for
// the default value). Used by the Linux registry, which keeps the registry in such a file, and by
// the tests, which import the same text into the real registry on Windows.
//
// Parsing never fails hard: a text without the header is an empty registry, a line that cannot be
// read is skipped. Key and value names compare case-insensitively (ASCII) and keep their case.
// Keys named only as parents of deeper sections exist, empty. Deletion entries ([-key], "v"=-)
// are skipped: the registry file holds the state itself, not changes to it.
#ifndef VANTREL_PLATFORM_REGISTRY_TEXT_H
#define VANTREL_PLATFORM_REGISTRY_TEXT_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantrel {
namespace regtext {

struct Value {
    std::string name;  // "" is the default value
    uint32_t type = 0;
    std::vector<uint8_t> data;  // REG_SZ data carries its terminator
};

// Finds values by name, case-insensitively, without copies of the names: open addressing over the
// positions in a value list (a key may hold tens of thousands of values).
class NameIndex {
public:
    static constexpr size_t NOT_FOUND = static_cast<size_t>(-1);
    size_t Find(const std::vector<Value>& values, const char* name, size_t length) const;
    // Indexes values[position], whose name is not yet in the index.
    void Add(const std::vector<Value>& values, size_t position);
    void Clear();

private:
    struct Slot {
        uint32_t hash;
        uint32_t entry;  // 0 empty, else position + 1
    };
    std::vector<Slot> m_slots;
    size_t m_count = 0;
};

struct Node {
    std::string name;      // last component, as first written
    std::string fullPath;  // "HKEY_LOCAL_MACHINE\Software\...", case as first written
    int parent = -1;
    std::vector<int> children;  // in order of first appearance
    std::vector<Value> values;  // in file order
    NameIndex valueIndex;
};

// What one open key sees: its subkeys' names and its values, in order.
struct KeySnapshot {
    std::string fullPath;
    std::vector<std::string> subkeys;
    std::vector<Value> values;
    NameIndex valueIndex;
    const Value* FindValue(const std::string& name) const;
};

class Document {
public:
    Document();
    // Null when the key does not exist.
    const Node* Find(const std::string& path) const;
    Node* Find(const std::string& path);
    // The key, created with its missing parents when needed.
    Node* Ensure(const std::string& path);
    // Replaces a value of the same name in place, else appends it.
    void SetValue(Node* node, Value value);
    void Snapshot(const Node& node, KeySnapshot* out) const;
    // Moves the node's values out; the node keeps its subkeys.
    void TakeSnapshot(Node* node, KeySnapshot* out);

    const std::vector<Node>& nodes() const { return m_nodes; }
    Node* At(int index) { return &m_nodes[static_cast<size_t>(index)]; }

private:
    std::vector<Node> m_nodes;  // [0] is the nameless root above the hives
    std::unordered_map<std::string, int> m_index;  // folded full path -> node
};

// Reads the text into doc (which it clears). With a non-empty focus (a full key path), only that
// key's values are kept, which makes looking up one key in a large file cheap. Answers false when
// the text is not a registry export (doc stays empty).
bool Parse(const std::string& text, Document* doc, const std::string& focus = std::string());
// The whole document as export text, CR LF line ends.
std::string Serialize(const Document& doc);
// Parses text and fills out with the key at path; false when there is no such key.
bool SnapshotKey(const std::string& text, const std::string& path, KeySnapshot* out);

// base + "\" + sub, with empty components of sub dropped (so "a\\b\" is "a\b").
std::string JoinPath(const std::string& base, const std::string& sub);
std::string FoldCase(const std::string& text);

}  // namespace regtext
}  // namespace vantrel

#endif
