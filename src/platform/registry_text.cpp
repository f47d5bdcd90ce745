#include "platform/registry_text.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string_view>
#include <utility>

#include "base/ascii.h"

namespace vantrel {
namespace regtext {

namespace {

constexpr uint32_t TYPE_SZ = 1;
constexpr uint32_t TYPE_BINARY = 3;
constexpr uint32_t TYPE_DWORD = 4;

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// regedit writes UTF-16LE with a byte order mark; the registry here is 8-bit, so wider characters
// become '?'. False when raw is plain 8-bit text, to be read as it is.
bool Decode(const std::string& raw, std::string* text) {
    if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF &&
        static_cast<unsigned char>(raw[1]) == 0xFE) {
        text->clear();
        text->reserve(raw.size() / 2);
        for (size_t i = 2; i + 1 < raw.size(); i += 2) {
            unsigned unit = static_cast<unsigned char>(raw[i]) | (static_cast<unsigned char>(raw[i + 1]) << 8);
            text->push_back(unit < 0x100 ? static_cast<char>(unit) : '?');
        }
        return true;
    }
    if (raw.size() >= 3 && std::memcmp(raw.data(), "\xEF\xBB\xBF", 3) == 0) {
        text->assign(raw, 3, std::string::npos);
        return true;
    }
    return false;
}

struct Cursor {
    const char* p;
    const char* end;
    bool AtEnd() const { return p >= end; }
    void SkipBlanks() {
        while (p < end && IsBlank(*p)) ++p;
    }
    bool Take(const char* literal) {
        size_t n = std::strlen(literal);
        if (static_cast<size_t>(end - p) < n) return false;
        for (size_t i = 0; i < n; ++i) {
            if (ToLowerAscii(p[i]) != ToLowerAscii(literal[i])) return false;
        }
        p += n;
        return true;
    }
};

// A quoted text after its opening quote, with \\ and \" escapes; false when it is not closed.
bool ReadQuoted(Cursor* c, std::string* out) {
    out->clear();
    while (!c->AtEnd()) {
        const char* run = c->p;
        while (c->p < c->end && *c->p != '"' && *c->p != '\\') ++c->p;
        out->append(run, c->p);
        if (c->AtEnd()) return false;
        char ch = *c->p++;
        if (ch == '"') return true;
        if (!c->AtEnd() && (*c->p == '\\' || *c->p == '"')) ch = *c->p++;
        out->push_back(ch);
    }
    return false;
}

bool ReadHexBytes(Cursor* c, std::vector<uint8_t>* out) {
    out->clear();
    for (;;) {
        c->SkipBlanks();
        if (c->AtEnd()) return true;
        int high = HexDigit(*c->p);
        if (high < 0 || c->end - c->p < 2) return false;
        int low = HexDigit(c->p[1]);
        if (low < 0) return false;
        out->push_back(static_cast<uint8_t>(high * 16 + low));
        c->p += 2;
        c->SkipBlanks();
        if (c->AtEnd()) return true;
        if (*c->p != ',') return false;
        ++c->p;
    }
}

// The data after "name"=; false for anything that is not a value this registry keeps.
bool ReadData(Cursor* c, Value* value) {
    c->SkipBlanks();
    if (c->AtEnd()) return false;
    if (*c->p == '"') {
        ++c->p;
        std::string text;
        if (!ReadQuoted(c, &text)) return false;
        value->type = TYPE_SZ;
        value->data.assign(text.begin(), text.end());
        value->data.push_back(0);
        return true;
    }
    if (c->Take("dword:")) {
        uint32_t number = 0;
        int digits = 0;
        while (!c->AtEnd() && HexDigit(*c->p) >= 0) {
            if (++digits > 8) return false;
            number = number * 16 + static_cast<uint32_t>(HexDigit(*c->p++));
        }
        c->SkipBlanks();
        if (digits == 0 || !c->AtEnd()) return false;
        value->type = TYPE_DWORD;
        value->data.resize(4);
        for (int i = 0; i < 4; ++i) value->data[i] = static_cast<uint8_t>(number >> (8 * i));
        return true;
    }
    if (c->Take("hex")) {
        uint32_t type = TYPE_BINARY;
        if (!c->AtEnd() && *c->p == '(') {
            ++c->p;
            uint32_t number = 0;
            int digits = 0;
            while (!c->AtEnd() && HexDigit(*c->p) >= 0) {
                if (++digits > 8) return false;
                number = number * 16 + static_cast<uint32_t>(HexDigit(*c->p++));
            }
            if (digits == 0 || c->AtEnd() || *c->p != ')') return false;
            ++c->p;
            type = number;
        }
        if (!c->Take(":")) return false;
        value->type = type;
        return ReadHexBytes(c, &value->data);
    }
    return false;
}

void AppendQuoted(std::string* out, const char* text, size_t length) {
    out->push_back('"');
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\\' || text[i] == '"') out->push_back('\\');
        out->push_back(text[i]);
    }
    out->push_back('"');
}

void AppendValue(std::string* out, const Value& value) {
    static const char hex[] = "0123456789abcdef";
    if (value.name.empty()) {
        out->push_back('@');
    } else {
        AppendQuoted(out, value.name.data(), value.name.size());
    }
    out->push_back('=');
    const std::vector<uint8_t>& data = value.data;
    const bool terminatedText = !data.empty() && data.back() == 0 &&
                                std::memchr(data.data(), 0, data.size()) == &data.back();
    if (value.type == TYPE_SZ && terminatedText) {
        AppendQuoted(out, reinterpret_cast<const char*>(data.data()), data.size() - 1);
    } else if (value.type == TYPE_DWORD && data.size() == 4) {
        uint32_t number = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<uint32_t>(data[3]) << 24);
        char text[16];
        for (int i = 7; i >= 0; --i) text[7 - i] = hex[(number >> (4 * i)) & 0xF];
        out->append("dword:");
        out->append(text, 8);
    } else {
        if (value.type == TYPE_BINARY) {
            out->append("hex:");
        } else {
            out->append("hex(");
            char text[16];
            int n = 0;
            uint32_t type = value.type;
            do {
                text[n++] = hex[type & 0xF];
                type >>= 4;
            } while (type != 0);
            while (n > 0) out->push_back(text[--n]);
            out->append("):");
        }
        for (size_t i = 0; i < data.size(); ++i) {
            if (i != 0) out->push_back(',');
            out->push_back(hex[data[i] >> 4]);
            out->push_back(hex[data[i] & 0xF]);
        }
    }
    out->append("\r\n");
}

}  // namespace

std::string FoldCase(const std::string& text) {
    std::string folded(text);
    for (char& c : folded) c = ToLowerAscii(c);
    return folded;
}

std::string JoinPath(const std::string& base, const std::string& sub) {
    std::string path = base;
    size_t start = 0;
    while (start <= sub.size()) {
        size_t stop = sub.find('\\', start);
        if (stop == std::string::npos) stop = sub.size();
        if (stop > start) {
            if (!path.empty()) path.push_back('\\');
            path.append(sub, start, stop - start);
        }
        start = stop + 1;
    }
    return path;
}

namespace {
inline uint64_t MixWord(uint64_t hash, uint64_t word) {
    hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
    return hash ^ (hash >> 29);
}
}  // namespace

// Of the folded name, a word at a time: names run to tens of bytes, and a reload hashes each once.
uint32_t NameIndex::Hash(const char* text, size_t length) {
    uint64_t hash = 0xCBF29CE484222325ull ^ length;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        std::memcpy(&word, text + i, 8);
        hash = MixWord(hash, ToLowerAsciiWord(word));
    }
    if (i < length) {
        uint64_t word = 0;
        if (length >= 8) {
            // The last eight bytes, less those already taken: one load instead of a copy.
            std::memcpy(&word, text + length - 8, 8);
            word >>= 8 * (8 - (length - i));
        } else {
            for (size_t j = i; j < length; ++j) word |= uint64_t(static_cast<unsigned char>(text[j])) << (8 * (j - i));
        }
        hash = MixWord(hash, ToLowerAsciiWord(word));
    }
    hash *= 0xC4CEB9FE1A85EC53ull;
    return static_cast<uint32_t>(hash ^ (hash >> 32));
}

void NameIndex::Grow(size_t slots) {
    std::vector<Slot> old;
    old.swap(m_slots);
    try {
        m_slots.assign(slots, Slot{0, 0});
    } catch (...) {
        m_slots.swap(old);
        throw;
    }
    const size_t mask = m_slots.size() - 1;
    for (const Slot& entry : old) {
        if (entry.entry == 0) continue;
        size_t slot = entry.hash & mask;
        while (m_slots[slot].entry != 0) slot = (slot + 1) & mask;
        m_slots[slot] = entry;
    }
}

void NameIndex::Insert(uint32_t hash, size_t position) {
    if ((m_count + 1) * 2 > m_slots.size()) Grow(m_slots.empty() ? 16 : m_slots.size() * 2);
    const size_t mask = m_slots.size() - 1;
    size_t slot = hash & mask;
    while (m_slots[slot].entry != 0) slot = (slot + 1) & mask;
    m_slots[slot] = Slot{hash, static_cast<uint32_t>(position + 1)};
    ++m_count;
}

void NameIndex::Clear() {
    m_slots.clear();
    m_count = 0;
}

void NameIndex::Build(const std::vector<uint32_t>& hashes, const std::function<std::string_view(size_t)>& nameOf,
                      std::vector<std::pair<uint32_t, uint32_t>>* dropped) {
    const size_t n = hashes.size();
    if (n >= UINT32_MAX / 2) throw std::bad_alloc();
    dropped->clear();
    size_t slots = 16;
    unsigned bits = 4;
    while (n * 2 > slots) {
        slots *= 2;
        ++bits;
    }
    const size_t mask = slots - 1;

    if (n < 512) {
        // A small table fits the cache: one insertion after the other.
        std::vector<Slot> table(slots, Slot{0, 0});
        size_t count = 0;
        for (size_t i = 0; i < n; ++i) {
            const std::string_view name = nameOf(i);
            size_t slot = hashes[i] & mask;
            bool repeated = false;
            for (; table[slot].entry != 0; slot = (slot + 1) & mask) {
                if (table[slot].hash == hashes[i] && SameNameFolded(nameOf(table[slot].entry - 1), name.data(), name.size())) {
                    dropped->emplace_back(static_cast<uint32_t>(i), table[slot].entry - 1);
                    repeated = true;
                    break;
                }
            }
            if (repeated) continue;
            table[slot] = Slot{hashes[i], static_cast<uint32_t>(i + 1)};
            ++count;
        }
        m_slots.swap(table);
        m_count = count;
        return;
    }

    // (hash, position) pairs ordered by home slot, positions rising within one: a stable radix sort
    // on the slot bits. Inserting in that order fills the table from start to end.
    std::vector<uint64_t> pairs(n), spare(n);
    for (size_t i = 0; i < n; ++i) pairs[i] = (uint64_t(hashes[i]) << 32) | i;
    constexpr unsigned DIGIT = 11;
    std::vector<size_t> counts(size_t(1) << DIGIT);
    for (unsigned shift = 0; shift < bits; shift += DIGIT) {
        const uint64_t digitMask = (uint64_t(1) << DIGIT) - 1;
        auto digit = [&](uint64_t pair) { return static_cast<size_t>((((pair >> 32) & mask) >> shift) & digitMask); };
        std::fill(counts.begin(), counts.end(), 0);
        for (uint64_t pair : pairs) ++counts[digit(pair)];
        size_t at = 0;
        for (size_t& count : counts) {
            const size_t here = count;
            count = at;
            at += here;
        }
        for (uint64_t pair : pairs) spare[counts[digit(pair)]++] = pair;
        pairs.swap(spare);
    }

    std::vector<Slot> table(slots, Slot{0, 0});
    size_t count = 0;
    for (size_t group = 0; group < n;) {
        const size_t home = static_cast<size_t>(pairs[group] >> 32) & mask;
        size_t end = group + 1;
        while (end < n && (static_cast<size_t>(pairs[end] >> 32) & mask) == home) ++end;
        for (size_t j = group; j < end; ++j) {
            const uint32_t hash = static_cast<uint32_t>(pairs[j] >> 32);
            const uint32_t position = static_cast<uint32_t>(pairs[j]);
            // The earliest position of the same name comes first in the group, and is never dropped.
            bool repeated = false;
            for (size_t k = group; k < j && !repeated; ++k) {
                if (static_cast<uint32_t>(pairs[k] >> 32) != hash) continue;
                const std::string_view earlier = nameOf(static_cast<uint32_t>(pairs[k]));
                const std::string_view later = nameOf(position);
                if (SameNameFolded(earlier, later.data(), later.size())) {
                    dropped->emplace_back(position, static_cast<uint32_t>(pairs[k]));
                    repeated = true;
                }
            }
            if (repeated) continue;
            size_t slot = home;
            while (table[slot].entry != 0) slot = (slot + 1) & mask;
            table[slot] = Slot{hash, position + 1};
            ++count;
        }
        group = end;
    }
    std::sort(dropped->begin(), dropped->end());
    m_slots.swap(table);
    m_count = count;
}

void NameIndex::Renumber(const std::vector<uint32_t>& renumber) {
    for (Slot& slot : m_slots) {
        if (slot.entry != 0) slot.entry = renumber[slot.entry - 1] + 1;
    }
}

struct TextRef::Shared {
    std::atomic<int32_t> references{1};
    std::string text;
};

TextRef::TextRef(std::string text) : m_shared(new Shared) { m_shared->text = std::move(text); }

const std::string& TextRef::text() const {
    static const std::string none;
    return m_shared != nullptr ? m_shared->text : none;
}

void TextRef::AddRef() {
    if (m_shared != nullptr) m_shared->references.fetch_add(1, std::memory_order_relaxed);
}

void TextRef::Release() {
    if (m_shared != nullptr && m_shared->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete m_shared;
    m_shared = nullptr;
}

uint32_t ValueTable::Store(const char* bytes, size_t length) {
    // Positions are 32-bit; no registry file comes near 2 GiB.
    if (m_bytes.size() + length >= IN_TEXT) throw std::bad_alloc();
    const uint32_t at = static_cast<uint32_t>(m_bytes.size());
    m_bytes.append(bytes, length);
    return at;
}

void ValueTable::Add(uint32_t name, size_t nameLength, uint32_t nameFlag, uint32_t type, const uint8_t* data,
                     size_t dataLength) {
    if (m_entries.size() >= UINT32_MAX / 2 || nameLength >= IN_TEXT || dataLength >= IN_TEXT) throw std::bad_alloc();
    Entry entry{name, static_cast<uint32_t>(nameLength) | nameFlag, type, 0, static_cast<uint32_t>(dataLength)};
    const size_t before = m_bytes.size();
    if (dataLength <= INLINE_DATA) {
        if (dataLength != 0) std::memcpy(&entry.data, data, dataLength);
    } else {
        entry.data = Store(reinterpret_cast<const char*>(data), dataLength);
    }
    try {
        m_entries.push_back(entry);
    } catch (...) {
        m_bytes.resize(before);
        throw;
    }
}

void ValueTable::Append(const char* name, size_t nameLength, uint32_t type, const uint8_t* data, size_t dataLength) {
    const size_t before = m_bytes.size();
    const uint32_t nameAt = Store(name, nameLength);
    try {
        Add(nameAt, nameLength, 0, type, data, dataLength);
    } catch (...) {
        m_bytes.resize(before);
        throw;
    }
}

void ValueTable::AppendInText(size_t nameAt, size_t nameLength, uint32_t type, const uint8_t* data, size_t dataLength) {
    if (nameAt >= IN_TEXT) {
        // Past where an entry can point into the text: copied like any other name.
        Append(m_text.text().data() + nameAt, nameLength, type, data, dataLength);
        return;
    }
    Add(static_cast<uint32_t>(nameAt), nameLength, IN_TEXT, type, data, dataLength);
}

void ValueTable::Finish() {
    const size_t n = m_entries.size();
    std::vector<uint32_t> hashes(n);
    for (size_t i = 0; i < n; ++i) {
        const std::string_view name = Name(i);
        hashes[i] = NameIndex::HashName(name.data(), name.size());
    }
    std::vector<std::pair<uint32_t, uint32_t>> dropped;
    m_index.Build(hashes, [this](size_t i) { return Name(i); }, &dropped);
    if (dropped.empty()) return;

    // Windows keeps the name's first spelling and the value's place; the last value written wins.
    std::vector<uint32_t> renumber(n, 0);
    for (const auto& repeat : dropped) {
        Entry& first = m_entries[repeat.second];
        const Entry& later = m_entries[repeat.first];
        first.type = later.type;
        first.data = later.data;
        first.dataLength = later.dataLength;
        renumber[repeat.first] = UINT32_MAX;
    }
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
        if (renumber[i] == UINT32_MAX) continue;
        renumber[i] = static_cast<uint32_t>(kept);
        m_entries[kept++] = m_entries[i];
    }
    m_entries.resize(kept);
    m_index.Renumber(renumber);
}

void ValueTable::Reserve(size_t values, size_t bytes) {
    m_entries.reserve(values);
    m_bytes.reserve(bytes);
}

void ValueTable::Clear() {
    m_text = TextRef();
    m_bytes.clear();
    m_entries.clear();
    m_index.Clear();
}

Document::Document() { m_nodes.emplace_back(); }

const Node* Document::Find(const std::string& path) const {
    auto found = m_index.find(FoldCase(JoinPath(std::string(), path)));
    return found == m_index.end() ? nullptr : &m_nodes[found->second];
}

Node* Document::Find(const std::string& path) {
    auto found = m_index.find(FoldCase(JoinPath(std::string(), path)));
    return found == m_index.end() ? nullptr : &m_nodes[found->second];
}

Node* Document::Ensure(const std::string& path) {
    const std::string normal = JoinPath(std::string(), path);
    const std::string folded = FoldCase(normal);
    auto found = m_index.find(folded);
    if (found != m_index.end()) return &m_nodes[found->second];
    // Every key's parents exist, so the keys to create are those below the deepest existing one.
    int parent = 0;
    size_t start = 0;
    std::string prefix;
    for (size_t stop = folded.rfind('\\'); stop != std::string::npos && stop > 0; stop = folded.rfind('\\', stop - 1)) {
        prefix.assign(folded, 0, stop);
        auto known = m_index.find(prefix);
        if (known != m_index.end()) {
            parent = known->second;
            start = stop + 1;
            break;
        }
    }
    while (start < normal.size()) {
        size_t stop = normal.find('\\', start);
        if (stop == std::string::npos) stop = normal.size();
        Node node;
        node.name = normal.substr(start, stop - start);
        node.fullPath = parent == 0 ? node.name : m_nodes[parent].fullPath + "\\" + node.name;
        node.parent = parent;
        const int index = static_cast<int>(m_nodes.size());
        m_nodes.push_back(std::move(node));
        m_nodes[parent].children.push_back(index);
        m_index.emplace(folded.substr(0, stop), index);
        parent = index;
        start = stop + 1;
    }
    return &m_nodes[parent];
}

void Document::SetValue(Node* node, Value value) {
    size_t found = node->valueIndex.Find(node->values, value.name.data(), value.name.size());
    if (found == NameIndex::NOT_FOUND) {
        node->values.push_back(std::move(value));
        node->valueIndex.Add(node->values, node->values.size() - 1);
    } else {
        // Windows keeps the name's first spelling and the value's place.
        Value& existing = node->values[found];
        existing.type = value.type;
        existing.data = std::move(value.data);
    }
}

void Document::Snapshot(const Node& node, KeySnapshot* out) const {
    out->fullPath = node.fullPath;
    out->subkeys.clear();
    for (int child : node.children) out->subkeys.push_back(m_nodes[child].name);
    out->values.Clear();
    size_t bytes = 0;
    for (const Value& value : node.values) bytes += value.name.size() + value.data.size();
    out->values.Reserve(node.values.size(), bytes);
    for (const Value& value : node.values)
        out->values.Append(value.name.data(), value.name.size(), value.type, value.data.data(), value.data.size());
    out->values.Finish();
}

namespace {

// The line structure every reading of the text shares: trimmed lines, comments and blank lines
// skipped, the header line first, section lines, and value lines with their continuations joined
// (a value line ending in a backslash continues on the next line, whatever that line holds). For
// each section line sink.Section(a, b, lineStart, next) answers whether the value lines after it
// are read; each of those goes to sink.ValueLine(a, b). Starting inside a section (sawHeader and
// inSection set) reads the value lines of one section's body. Answers whether there was a header.
template <class Sink>
bool WalkLines(const char* p, const char* const end, bool sawHeader, bool inSection, Sink& sink) {
    bool keepValues = inSection;
    std::string pending;  // a hex value continued over lines ending in a backslash
    std::string joined;   // stays empty, and unallocated, unless lines were continued
    while (p < end) {
        const char* const lineStart = p;
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (lineEnd == nullptr) lineEnd = end;
        const char* next = lineEnd < end ? lineEnd + 1 : end;
        const char* a = p;
        const char* b = lineEnd;
        if (b > a && b[-1] == '\r') --b;
        while (a < b && IsBlank(*a)) ++a;
        while (b > a && IsBlank(b[-1])) --b;
        p = next;

        if (!pending.empty()) {
            pending.append(a, b);
            if (pending.back() == '\\') {
                pending.pop_back();
                continue;
            }
            joined.clear();
            joined.swap(pending);
            a = joined.data();
            b = a + joined.size();
        } else if (b > a && b[-1] == '\\' && keepValues && (*a == '"' || *a == '@')) {
            pending.assign(a, b - 1);
            continue;
        }
        const size_t length = static_cast<size_t>(b - a);
        if (length == 0 || *a == ';') continue;

        if (!sawHeader) {
            const std::string_view line(a, length);
            if (line != "Windows Registry Editor Version 5.00" && line != "REGEDIT4") return false;
            sawHeader = true;
            continue;
        }
        if (*a == '[') {
            keepValues = sink.Section(a, b, lineStart, next);
            continue;
        }
        if (!keepValues) continue;
        sink.ValueLine(a, b);
    }
    return sawHeader;
}

// The key a section line names, created with its parents in doc; null for a line that names none
// (unclosed, a deletion, an empty path).
Node* SectionKey(const char* a, const char* b, Document* doc) {
    const std::string_view line(a, static_cast<size_t>(b - a));
    size_t close = line.rfind(']');
    if (close == std::string_view::npos || close < 2 || line[1] == '-') return nullptr;
    const std::string path = JoinPath(std::string(), std::string(line.substr(1, close - 1)));
    if (path.empty()) return nullptr;
    return doc->Ensure(path);
}

// A value line: "name"=data or @=data. False for a line that holds no value this registry keeps.
// value's name, type and data are all set on success; buffers are reused from call to call.
bool ReadValueLine(const char* a, const char* b, Value* value) {
    Cursor c{a, b};
    if (*c.p == '@') {
        ++c.p;
        value->name.clear();
    } else if (*c.p == '"') {
        ++c.p;
        if (!ReadQuoted(&c, &value->name)) return false;
    } else {
        return false;
    }
    c.SkipBlanks();
    if (c.AtEnd() || *c.p != '=') return false;
    ++c.p;
    return ReadData(&c, value);
}

// Parse: every kept section's values into the document.
class DocumentSink {
public:
    DocumentSink(Document* doc, const std::string& focus) : m_doc(doc), m_focus(FoldCase(JoinPath(std::string(), focus))) {}
    bool Section(const char* a, const char* b, const char*, const char*) {
        m_current = -1;
        Node* node = SectionKey(a, b, m_doc);
        if (node == nullptr) return false;
        m_current = static_cast<int>(node - &m_doc->nodes()[0]);
        return m_focus.empty() || FoldCase(node->fullPath) == m_focus;
    }
    void ValueLine(const char* a, const char* b) {
        Value value;
        if (ReadValueLine(a, b, &value)) m_doc->SetValue(m_doc->At(m_current), std::move(value));
    }

private:
    Document* m_doc;
    const std::string m_focus;
    int m_current = -1;
};

// KeyedText::Load: the keys, and where each key's sections hold their value lines.
class TreeSink {
public:
    TreeSink(const char* base, Document* tree, std::vector<std::vector<KeyedBody>>* bodies)
        : m_base(base), m_tree(tree), m_bodies(bodies) {}
    bool Section(const char* a, const char* b, const char* lineStart, const char* next) {
        Close(lineStart);
        Node* node = SectionKey(a, b, m_tree);
        if (node == nullptr) return false;
        const size_t at = static_cast<size_t>(node - &m_tree->nodes()[0]);
        if (m_bodies->size() < m_tree->nodes().size()) m_bodies->resize(m_tree->nodes().size());
        (*m_bodies)[at].push_back(KeyedBody{static_cast<size_t>(next - m_base), 0, 0});
        m_open = &(*m_bodies)[at].back();
        return true;
    }
    void ValueLine(const char*, const char*) { ++m_open->lines; }
    void Close(const char* at) {
        if (m_open != nullptr) m_open->end = static_cast<size_t>(at - m_base);
        m_open = nullptr;
    }

private:
    const char* m_base;
    Document* m_tree;
    std::vector<std::vector<KeyedBody>>* m_bodies;
    KeyedBody* m_open = nullptr;
};

// KeyedText::Snapshot: one key's value lines into its table.
class TableSink {
public:
    // Value lines read from [text, textEnd) keep their plain names there.
    TableSink(ValueTable* table, const char* text, const char* textEnd) : m_table(table), m_text(text), m_textEnd(textEnd) {}
    bool Section(const char*, const char*, const char*, const char*) { return false; }
    void ValueLine(const char* a, const char* b) {
        if (ReadNamedDword(a, b)) return;
        if (!ReadValueLine(a, b, &m_value)) return;
        m_table->Append(m_value.name.data(), m_value.name.size(), m_value.type, m_value.data.data(), m_value.data.size());
    }

private:
    // The common line, "name"=dword:hhhhhhhh with no escape in the name, read in place; false for
    // any other line, left to ReadValueLine (which reads this one the same).
    bool ReadNamedDword(const char* a, const char* b) {
        if (*a != '"') return false;
        const char* const name = a + 1;
        const char* p = name;
        // Eight bytes at a time to the first quote or backslash.
        constexpr uint64_t ONES = 0x0101010101010101ull, HIGHS = ONES * 0x80;
        while (b - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            const uint64_t quote = word ^ (ONES * '"'), slash = word ^ (ONES * '\\');
            if ((((quote - ONES) & ~quote) | ((slash - ONES) & ~slash)) & HIGHS) break;
            p += 8;
        }
        while (p < b && *p != '"' && *p != '\\') ++p;
        if (p == b || *p != '"') return false;
        Cursor c{p + 1, b};
        c.SkipBlanks();
        if (c.AtEnd() || *c.p != '=') return false;
        ++c.p;
        c.SkipBlanks();
        if (!c.Take("dword:")) return false;
        uint32_t number = 0;
        int digits = 0;
        while (!c.AtEnd() && HexDigit(*c.p) >= 0) {
            if (++digits > 8) return true;  // no value, as ReadData has it
            number = number * 16 + static_cast<uint32_t>(HexDigit(*c.p++));
        }
        c.SkipBlanks();
        if (digits == 0 || !c.AtEnd()) return true;
        const uint8_t data[4] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                                 static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
        // A continued line is joined in a buffer of its own; only names in the text stay there.
        if (std::less_equal<const char*>()(m_text, name) && std::less<const char*>()(name, m_textEnd))
            m_table->AppendInText(static_cast<size_t>(name - m_text), static_cast<size_t>(p - name), TYPE_DWORD, data, 4);
        else
            m_table->Append(name, static_cast<size_t>(p - name), TYPE_DWORD, data, 4);
        return true;
    }

    ValueTable* m_table;
    const char* m_text;
    const char* m_textEnd;
    Value m_value;
};

}  // namespace

bool Parse(const std::string& raw, Document* doc, const std::string& focus) {
    *doc = Document();
    std::string decoded;
    const std::string& text = Decode(raw, &decoded) ? decoded : raw;
    DocumentSink sink(doc, focus);
    return WalkLines(text.data(), text.data() + text.size(), false, false, sink);
}

bool KeyedText::Load(std::string raw) {
    m_tree = Document();
    m_bodies.clear();
    m_raw.clear();
    std::string decoded;
    m_decoded = Decode(raw, &decoded);
    if (m_decoded) {
        m_raw = std::move(raw);
        m_text = TextRef(std::move(decoded));
    } else {
        m_text = TextRef(std::move(raw));
    }
    const std::string& text = Text();
    TreeSink sink(text.data(), &m_tree, &m_bodies);
    bool ok;
    try {
        ok = WalkLines(text.data(), text.data() + text.size(), false, false, sink);
        sink.Close(text.data() + text.size());
        m_bodies.resize(m_tree.nodes().size());
    } catch (...) {
        m_tree = Document();
        m_bodies.clear();
        throw;
    }
    if (!ok) {
        m_tree = Document();
        m_bodies.clear();
    }
    return ok;
}

int KeyedText::Find(const std::string& path) const {
    const Node* node = m_tree.Find(path);
    return node == nullptr ? -1 : static_cast<int>(node - &m_tree.nodes()[0]);
}

void KeyedText::Snapshot(int at, KeySnapshot* out) const {
    const Node& node = m_tree.nodes()[static_cast<size_t>(at)];
    out->fullPath = node.fullPath;
    out->subkeys.clear();
    out->subkeys.reserve(node.children.size());
    for (int child : node.children) out->subkeys.push_back(m_tree.nodes()[static_cast<size_t>(child)].name);
    out->values.Clear();
    size_t lines = 0, bytes = 0;
    for (const KeyedBody& body : m_bodies[static_cast<size_t>(at)]) {
        lines += body.lines;
        bytes += body.end - body.begin;
    }
    // Each value line's name and data take no more bytes than the line itself; most of them stay
    // in the text.
    out->values.Reserve(lines, bytes / 8);
    out->values.SetText(m_text);
    const char* const text = Text().data();
    TableSink sink(&out->values, text, text + Text().size());
    for (const KeyedBody& body : m_bodies[static_cast<size_t>(at)])
        WalkLines(text + body.begin, text + body.end, true, true, sink);
    out->values.Finish();
}

std::string Serialize(const Document& doc) {
    std::string out = "Windows Registry Editor Version 5.00\r\n\r\n";
    const std::vector<Node>& nodes = doc.nodes();
    for (size_t i = 1; i < nodes.size(); ++i) {
        const Node& node = nodes[i];
        // A key without values whose next key is its child is implied by that child's section, at
        // the same place in the order.
        if (node.values.empty() && i + 1 < nodes.size() && nodes[i + 1].parent == static_cast<int>(i)) continue;
        out.push_back('[');
        // "[-" starts a deletion; a key whose path begins with '-' is written behind a separator,
        // which reading drops again.
        if (!node.fullPath.empty() && node.fullPath[0] == '-') out.push_back('\\');
        out.append(node.fullPath);
        out.append("]\r\n");
        for (const Value& value : node.values) AppendValue(&out, value);
        out.append("\r\n");
    }
    return out;
}

bool SnapshotKey(const std::string& text, const std::string& path, KeySnapshot* out) {
    Document doc;
    Parse(text, &doc, path);
    const Node* node = doc.Find(path);
    if (node == nullptr) return false;
    doc.Snapshot(*node, out);
    return true;
}

}  // namespace regtext
}  // namespace vantrel
