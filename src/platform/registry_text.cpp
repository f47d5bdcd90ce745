#include "platform/registry_text.h"

#include <cstring>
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
// become '?'.
std::string Decode(const std::string& raw) {
    if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF &&
        static_cast<unsigned char>(raw[1]) == 0xFE) {
        std::string text;
        text.reserve(raw.size() / 2);
        for (size_t i = 2; i + 1 < raw.size(); i += 2) {
            unsigned unit = static_cast<unsigned char>(raw[i]) | (static_cast<unsigned char>(raw[i + 1]) << 8);
            text.push_back(unit < 0x100 ? static_cast<char>(unit) : '?');
        }
        return text;
    }
    if (raw.size() >= 3 && std::memcmp(raw.data(), "\xEF\xBB\xBF", 3) == 0) return raw.substr(3);
    return raw;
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
uint32_t HashFolded(const char* text, size_t length) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i) hash = (hash ^ static_cast<unsigned char>(ToLowerAscii(text[i]))) * 16777619u;
    return hash;
}

bool SameFolded(const std::string& a, const char* b, size_t length) {
    if (a.size() != length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (ToLowerAscii(a[i]) != ToLowerAscii(b[i])) return false;
    }
    return true;
}
}  // namespace

size_t NameIndex::Find(const std::vector<Value>& values, const char* name, size_t length) const {
    if (m_slots.empty()) return NOT_FOUND;
    const uint32_t hash = HashFolded(name, length);
    const size_t mask = m_slots.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const Slot& entry = m_slots[slot];
        if (entry.entry == 0) return NOT_FOUND;
        if (entry.hash == hash && SameFolded(values[entry.entry - 1].name, name, length)) return entry.entry - 1;
    }
}

void NameIndex::Add(const std::vector<Value>& values, size_t position) {
    if ((m_count + 1) * 2 > m_slots.size()) {
        std::vector<Slot> old;
        old.swap(m_slots);
        m_slots.assign(old.empty() ? 16 : old.size() * 2, Slot{0, 0});
        const size_t mask = m_slots.size() - 1;
        for (const Slot& entry : old) {
            if (entry.entry == 0) continue;
            size_t slot = entry.hash & mask;
            while (m_slots[slot].entry != 0) slot = (slot + 1) & mask;
            m_slots[slot] = entry;
        }
    }
    const std::string& name = values[position].name;
    const uint32_t hash = HashFolded(name.data(), name.size());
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

const Value* KeySnapshot::FindValue(const std::string& name) const {
    size_t found = valueIndex.Find(values, name.data(), name.size());
    return found == NameIndex::NOT_FOUND ? nullptr : &values[found];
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
    int parent = 0;
    size_t start = 0;
    while (start < normal.size()) {
        size_t stop = normal.find('\\', start);
        if (stop == std::string::npos) stop = normal.size();
        auto known = m_index.find(folded.substr(0, stop));
        if (known != m_index.end()) {
            parent = known->second;
        } else {
            Node node;
            node.name = normal.substr(start, stop - start);
            node.fullPath = parent == 0 ? node.name : m_nodes[parent].fullPath + "\\" + node.name;
            node.parent = parent;
            const int index = static_cast<int>(m_nodes.size());
            m_nodes.push_back(std::move(node));
            m_nodes[parent].children.push_back(index);
            m_index.emplace(folded.substr(0, stop), index);
            parent = index;
        }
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
    out->values = node.values;
    out->valueIndex = node.valueIndex;
}

void Document::TakeSnapshot(Node* node, KeySnapshot* out) {
    out->fullPath = node->fullPath;
    out->subkeys.clear();
    for (int child : node->children) out->subkeys.push_back(m_nodes[child].name);
    out->values = std::move(node->values);
    out->valueIndex = std::move(node->valueIndex);
    node->values.clear();
    node->valueIndex.Clear();
}

bool Parse(const std::string& raw, Document* doc, const std::string& focus) {
    *doc = Document();
    const std::string text = Decode(raw);
    const std::string focusFolded = FoldCase(JoinPath(std::string(), focus));
    const char* p = text.data();
    const char* const end = p + text.size();
    bool sawHeader = false;
    int currentIndex = -1;
    bool keepValues = false;
    std::string pending;  // a hex value continued over lines ending in a backslash

    while (p < end) {
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        if (lineEnd == nullptr) lineEnd = end;
        const char* next = lineEnd < end ? lineEnd + 1 : end;
        const char* a = p;
        const char* b = lineEnd;
        if (b > a && b[-1] == '\r') --b;
        while (a < b && IsBlank(*a)) ++a;
        while (b > a && IsBlank(b[-1])) --b;
        p = next;

        std::string joined;  // stays empty, and unallocated, for all but continued lines
        if (!pending.empty()) {
            pending.append(a, b);
            if (pending.back() == '\\') {
                pending.pop_back();
                continue;
            }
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
            const std::string line(a, b);
            if (line != "Windows Registry Editor Version 5.00" && line != "REGEDIT4") return false;
            sawHeader = true;
            continue;
        }
        if (*a == '[') {
            const std::string line(a, b);
            size_t close = line.rfind(']');
            currentIndex = -1;
            keepValues = false;
            if (close == std::string::npos || close < 2 || line[1] == '-') continue;
            const std::string path = JoinPath(std::string(), line.substr(1, close - 1));
            if (path.empty()) continue;
            Node* current = doc->Ensure(path);
            currentIndex = static_cast<int>(current - &doc->nodes()[0]);
            keepValues = focusFolded.empty() || FoldCase(current->fullPath) == focusFolded;
            continue;
        }
        if (!keepValues || currentIndex < 0) continue;
        Cursor c{a, b};
        Value value;
        if (*c.p == '@') {
            ++c.p;
        } else if (*c.p == '"') {
            ++c.p;
            if (!ReadQuoted(&c, &value.name)) continue;
        } else {
            continue;
        }
        c.SkipBlanks();
        if (c.AtEnd() || *c.p != '=') continue;
        ++c.p;
        if (!ReadData(&c, &value)) continue;
        doc->SetValue(doc->At(currentIndex), std::move(value));
    }
    return sawHeader;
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
    Node* node = doc.Find(path);
    if (node == nullptr) return false;
    doc.TakeSnapshot(node, out);
    return true;
}

}  // namespace regtext
}  // namespace vantrel
