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
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ascii.h"

namespace vantrel {
namespace regtext {

struct Value {
    std::string name;  // "" is the default value
    uint32_t type = 0;
    std::vector<uint8_t> data;  // REG_SZ data carries its terminator
};

// Two names equal but for the case of A to Z.
inline bool SameNameFolded(std::string_view a, const char* b, size_t length) {
    if (a.size() != length) return false;
    if (length == 0 || std::memcmp(a.data(), b, length) == 0) return true;
    for (size_t i = 0; i < length; ++i) {
        if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
    }
    return true;
}

// Finds values by name, case-insensitively, without copies of the names: open addressing over the
// positions in a value list (a key may hold tens of thousands of values). nameOf(position) gives the
// name stored at a position as a std::string_view.
class NameIndex {
public:
    static constexpr size_t NOT_FOUND = static_cast<size_t>(-1);
    template <class NameOf>
    size_t Find(const NameOf& nameOf, const char* name, size_t length) const {
        return Find(nameOf, name, length, Hash(name, length));
    }
    // For a list of Value.
    size_t Find(const std::vector<Value>& values, const char* name, size_t length) const {
        return Find(ValueNames{&values}, name, length);
    }
    // Indexes values[position], whose name is not yet in the index.
    void Add(const std::vector<Value>& values, size_t position) {
        const std::string& name = values[position].name;
        Insert(Hash(name.data(), name.size()), position);
    }
    void Clear();
    // Builds the index of positions 0 .. count - 1 at once, from hashes[i] = HashName(name i), and
    // answers the duplicates (positions whose name an earlier position has) in dropped, each with
    // the earlier position, in increasing order of the later one; positions of dropped names are
    // not indexed. The building walks the table in order, not at random.
    void Build(const std::vector<uint32_t>& hashes, const std::function<std::string_view(size_t)>& nameOf,
               std::vector<std::pair<uint32_t, uint32_t>>* dropped);
    // Renumbers the indexed positions through renumber[old position].
    void Renumber(const std::vector<uint32_t>& renumber);
    static uint32_t HashName(const char* text, size_t length) { return Hash(text, length); }

private:
    struct Slot {
        uint32_t hash;
        uint32_t entry;  // 0 empty, else position + 1
    };
    struct ValueNames {
        const std::vector<Value>* values;
        std::string_view operator()(size_t i) const { return (*values)[i].name; }
    };
    static uint32_t Hash(const char* text, size_t length);
    template <class NameOf>
    size_t Find(const NameOf& nameOf, const char* name, size_t length, uint32_t hash) const {
        if (m_slots.empty()) return NOT_FOUND;
        const size_t mask = m_slots.size() - 1;
        for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
            const Slot& entry = m_slots[slot];
            if (entry.entry == 0) return NOT_FOUND;
            if (entry.hash == hash && SameNameFolded(nameOf(entry.entry - 1), name, length)) return entry.entry - 1;
        }
    }
    void Insert(uint32_t hash, size_t position);
    void Grow(size_t slots);

    std::vector<Slot> m_slots;
    size_t m_count = 0;
};

// A text shared by everything read from it, freed with the last holder. (Not std::shared_ptr: its
// type tag is a unique symbol, which would keep a module that links this file mapped after it is
// unloaded.)
class TextRef {
public:
    TextRef() = default;
    explicit TextRef(std::string text);
    TextRef(const TextRef& other) : m_shared(other.m_shared) { AddRef(); }
    TextRef(TextRef&& other) noexcept : m_shared(other.m_shared) { other.m_shared = nullptr; }
    TextRef& operator=(TextRef other) noexcept {
        std::swap(m_shared, other.m_shared);
        return *this;
    }
    ~TextRef() { Release(); }
    const std::string& text() const;

private:
    struct Shared;
    void AddRef();
    void Release();
    Shared* m_shared = nullptr;
};

// One key's values packed for reading: a small entry per value, found by name through an index.
// Names stay in the text they were read from where they need no unescaping; data of up to four
// bytes (a DWORD) sits in its entry; other names and data share one buffer. What an open key holds:
// filled once with Append, then Finish, then only read.
class ValueTable {
public:
    size_t Count() const { return m_entries.size(); }
    std::string_view Name(size_t i) const {
        const Entry& e = m_entries[i];
        const char* base = (e.nameLength & IN_TEXT) != 0 ? m_text.text().data() : m_bytes.data();
        return std::string_view(base + e.name, e.nameLength & ~IN_TEXT);
    }
    uint32_t Type(size_t i) const { return m_entries[i].type; }
    const uint8_t* Data(size_t i) const {
        const Entry& e = m_entries[i];
        if (e.dataLength <= INLINE_DATA) return reinterpret_cast<const uint8_t*>(&e.data);
        return reinterpret_cast<const uint8_t*>(m_bytes.data()) + e.data;
    }
    uint32_t DataLength(size_t i) const { return m_entries[i].dataLength; }
    // The position of the value of this name (case-insensitively), or NameIndex::NOT_FOUND.
    size_t Find(const char* name, size_t length) const { return m_index.Find(Names{this}, name, length); }
    // As Find, trying `hint` first: a caller that asks for the values in their order finds each
    // without hashing.
    size_t Find(const char* name, size_t length, size_t hint) const {
        if (hint < m_entries.size() && SameNameFolded(Name(hint), name, length)) return hint;
        return Find(name, length);
    }

    // The text that AppendInText's names lie in, held as long as the table.
    void SetText(TextRef text) { m_text = std::move(text); }
    // Values in the order they were written, names perhaps repeated: the name copied, or lying in
    // the table's text at nameAt.
    void Append(const char* name, size_t nameLength, uint32_t type, const uint8_t* data, size_t dataLength);
    void AppendInText(size_t nameAt, size_t nameLength, uint32_t type, const uint8_t* data, size_t dataLength);
    // Merges the values of one name as Document::SetValue does (the first keeps its place and
    // spelling and takes the last one's type and data), then indexes the names. After a throw the
    // table is to be cleared.
    void Finish();
    void Reserve(size_t values, size_t bytes);
    void Clear();

private:
    static constexpr uint32_t IN_TEXT = 0x80000000u;  // in nameLength: the name lies in m_text
    static constexpr uint32_t INLINE_DATA = 4;        // data this long sits in Entry::data
    struct Entry {
        uint32_t name, nameLength;
        uint32_t type;
        uint32_t data, dataLength;
    };
    struct Names {
        const ValueTable* table;
        std::string_view operator()(size_t i) const { return table->Name(i); }
    };
    uint32_t Store(const char* bytes, size_t length);
    void Add(uint32_t name, size_t nameLength, uint32_t nameFlag, uint32_t type, const uint8_t* data, size_t dataLength);

    TextRef m_text;
    std::string m_bytes;
    std::vector<Entry> m_entries;
    NameIndex m_index;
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
    ValueTable values;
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

    const std::vector<Node>& nodes() const { return m_nodes; }
    Node* At(int index) { return &m_nodes[static_cast<size_t>(index)]; }

private:
    std::vector<Node> m_nodes;  // [0] is the nameless root above the hives
    std::unordered_map<std::string, int> m_index;  // folded full path -> node
};

// Where one section of a key holds its value lines: [begin, end) of the text, and how many.
struct KeyedBody {
    size_t begin, end;
    size_t lines;
};

// A registry file read for lookups of single keys: the key tree is taken from the section lines at
// once, each key's values are parsed from its own sections only when the key is asked for. Answers
// what Parse of the same text would hold.
class KeyedText {
public:
    // Takes the file's bytes; false, with no keys, when they are not a registry export.
    bool Load(std::string raw);
    // The file's bytes as loaded.
    const std::string& raw() const { return m_decoded ? m_raw : Text(); }
    // Keys, the nameless root among them: positions run from 0 to KeyCount() - 1.
    size_t KeyCount() const { return m_tree.nodes().size(); }
    // The key's position, or -1 when the key does not exist.
    int Find(const std::string& path) const;
    // The key at a position Find answered, its values parsed now.
    void Snapshot(int node, KeySnapshot* out) const;

private:
    const std::string& Text() const { return m_text.text(); }

    TextRef m_text;      // the text read: the bytes, or their decoding when they are UTF-16 or carry a mark
    std::string m_raw;   // the bytes, when they were decoded
    bool m_decoded = false;
    Document m_tree;  // keys only, no values
    std::vector<std::vector<KeyedBody>> m_bodies;  // per key position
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
