#include "rules/rule_store.h"

#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

namespace vantrel {

namespace {

// Hosts and subjects of ordinary length are built on the stack, without touching the heap.
constexpr size_t STACK_HOST = 512;
constexpr size_t STACK_SUBJECT = 4096;

const std::string_view DEFAULTS_KEY = "(defaults)";

// A site name's bit in the rule set's name filter, from its length and folded first byte: cheap
// enough to test for every suffix of a host, folded or not.
inline uint32_t NameBit(std::string_view name) {
    const uint32_t first = name.empty() ? 0u : static_cast<unsigned char>(ToLowerAscii(name[0]));
    return (first * 37u + static_cast<uint32_t>(name.size())) & 255u;
}
inline bool NameFilterHas(const uint64_t (&filter)[4], std::string_view name) {
    const uint32_t bit = NameBit(name);
    return ((filter[bit >> 6] >> (bit & 63)) & 1) != 0;
}

// strncpy into size bytes (the value ends at its first zero byte, the rest of the buffer is zero
// filled), except that the last byte is always the terminator: a value longer than size - 1 is cut.
// Nothing is written when there is no room even for the terminator.
void CopyBounded(char* buffer, int size, const std::string& value) {
    if (buffer == nullptr || size <= 0) return;
    const size_t room = static_cast<size_t>(size) - 1;
    const size_t length = std::strlen(value.c_str());
    const size_t n = length < room ? length : room;
    std::memcpy(buffer, value.data(), n);
    std::memset(buffer + n, 0, static_cast<size_t>(size) - n);
}

// A text assembled in a stack buffer when it fits, on the heap otherwise.
template <size_t STACK_TEXT>
class CScratchText {
public:
    explicit CScratchText(size_t length) {
        if (length <= STACK_TEXT) {
            m_pData = m_stack;
        } else {
            m_heap.resize(length);
            m_pData = &m_heap[0];
        }
    }
    char* data() { return m_pData; }

private:
    char m_stack[STACK_TEXT];
    std::string m_heap;
    char* m_pData;
};

}  // namespace

const SiteRules* CAdRuleStore::FindSite(const char* host) const { return FindSiteIn(m_pRules.get(), host); }

const SiteRules* CAdRuleStore::FindSiteIn(const CRuleSet* rules, const char* host) {
    if (rules == nullptr || host == nullptr) return nullptr;
    const size_t length = std::strlen(host);
    CScratchText<STACK_HOST> folded(length);
    char* name = folded.data();

    // The candidates are the host and what follows each of its dots. One whose first byte and
    // length have their bit clear in the set's name filter names no site and costs no map lookup;
    // the host is folded only from the first candidate that passes (dots fold to themselves).
    size_t foldedFrom = length;
    size_t start = 0;
    for (;;) {
        const std::string_view raw(host + start, length - start);
        if (NameFilterHas(rules->nameFilter, raw)) {
            for (; foldedFrom > start; --foldedFrom) name[foldedFrom - 1] = ToLowerAscii(host[foldedFrom - 1]);
            auto it = rules->sites.find(std::string_view(name + start, length - start));
            if (it != rules->sites.end()) return &it->second;
        }
        const size_t dot = raw.find('.');
        if (dot == std::string_view::npos) return nullptr;
        start += dot + 1;
    }
}

bool CAdRuleStore::IsAdUrl(const char* host, const char* path, char* buffer, int size, bool* bAllow) {
    if (host == nullptr) host = "";
    if (path == nullptr) path = "";
    CSharedLockGuard guard(&m_sitesLock);
    const CRuleSet* rules = m_pRules.get();
    if (rules == nullptr) return false;

    const SiteRules* site = FindSiteIn(rules, host);
    const size_t hostLength = std::strlen(host);
    const size_t pathLength = std::strlen(path);
    const size_t length = hostLength + pathLength;
    // Folded once for both indexes.
    CScratchText<STACK_SUBJECT + CPatternIndex::SUBJECT_PADDING> subject(length + CPatternIndex::SUBJECT_PADDING);
    CPatternIndex::FoldSubject(host, hostLength, subject.data());
    CPatternIndex::FoldSubject(path, pathLength, subject.data() + hostLength);

    const AdPattern* match = nullptr;
    if (site != nullptr) {
        const size_t at = site->index.FindInFolded(subject.data(), length);
        if (at != CPatternIndex::NONE) match = &site->patterns[at];
    }
    if (match == nullptr && rules->defaults != nullptr) {
        const size_t at = rules->defaults->index.FindInFolded(subject.data(), length);
        if (at != CPatternIndex::NONE) match = &rules->defaults->patterns[at];
    }
    if (match == nullptr) return false;
    CopyBounded(buffer, size, match->pattern);
    if (bAllow != nullptr) *bAllow = !match->bBlock;
    return true;
}

bool CAdRuleStore::IsAdText(const char* host, const char* text, int length, char* buffer, int size,
                            bool* bAllow) {
    if (host == nullptr) host = "";
    // A negative length or a missing text is no text at all: nothing to match.
    if (length < 0 || (text == nullptr && length > 0)) return false;
    if (text == nullptr) text = "";
    CSharedLockGuard guard(&m_sitesLock);
    const CRuleSet* rules = m_pRules.get();
    if (rules == nullptr) return false;

    const size_t n = static_cast<size_t>(length);
    const AdPattern* match = nullptr;
    const SiteRules* site = FindSiteIn(rules, host);
    if (site != nullptr) {
        const size_t at = site->index.FindPrefix(text, n);
        if (at != CPatternIndex::NONE) match = &site->patterns[at];
    }
    if (match == nullptr && rules->defaults != nullptr) {
        const size_t at = rules->defaults->index.FindPrefix(text, n);
        if (at != CPatternIndex::NONE) match = &rules->defaults->patterns[at];
    }
    if (match == nullptr) return false;
    CopyBounded(buffer, size, match->pattern);
    if (bAllow != nullptr) *bAllow = !match->bBlock;
    return true;
}

namespace {

bool SizeListed(const SiteRules* defaults, int width, int height) {
    if (defaults == nullptr) return false;
    for (const AdSize& s : defaults->sizes) {
        if (s.width == width && s.height == height) return true;
    }
    return false;
}

}  // namespace

bool CAdRuleStore::IsAdSize(const char* /*host*/, int width, int height) {
    CSharedLockGuard guard(&m_sitesLock);
    const CRuleSet* rules = m_pRules.get();
    return SizeListed(rules != nullptr ? rules->defaults : nullptr, width, height);
}

CAdRuleStore::CTextScan::CTextScan(CAdRuleStore* store, const char* host, const char* text, int32_t length)
    : m_guard(&store->m_sitesLock), m_pDefaults(nullptr), m_nLength(0), m_pFolded(m_stack) {
    if (host == nullptr) host = "";
    if (length > 0 && text != nullptr) m_nLength = static_cast<size_t>(length);
    char* folded = m_stack;
    if (m_nLength > STACK_TEXT) {
        m_heap.resize(m_nLength + CPatternIndex::SCAN_PADDING);
        folded = m_heap.data();
    }
    ToLowerAscii(text, m_nLength, folded);
    std::memset(folded + m_nLength, 0, CPatternIndex::SCAN_PADDING);
    m_pFolded = folded;

    const CRuleSet* rules = store->m_pRules.get();
    m_site.site = FindSiteIn(rules, host);
    if (rules != nullptr) m_pDefaults = rules->defaults;
    m_defaults.site = m_pDefaults;
}

size_t CAdRuleStore::CTextScan::Advance(Cursor& cursor, size_t from) const {
    if (cursor.site == nullptr) return m_nLength;
    if (!cursor.computed || from < cursor.valid || from > cursor.next) {
        cursor.next = cursor.site->index.NextPrefix(m_pFolded, m_nLength, from, &cursor.match, &cursor.state);
        cursor.valid = from;
        cursor.computed = true;
    }
    return cursor.next;
}

int32_t CAdRuleStore::CTextScan::NextMatch(int32_t from, char* buffer, int size, bool* bAllow) {
    const size_t start = from < 0 ? 0 : static_cast<size_t>(from);
    if (start >= m_nLength) return static_cast<int32_t>(m_nLength);
    // The site's answer decides where it has one; the defaults' only where it has none.
    const size_t inSite = Advance(m_site, start);
    const size_t inDefaults = inSite == start ? m_nLength : Advance(m_defaults, start);
    const size_t at = inSite <= inDefaults ? inSite : inDefaults;
    if (at >= m_nLength) return static_cast<int32_t>(m_nLength);
    const AdPattern& match = at == inSite ? m_site.site->patterns[m_site.match] : m_pDefaults->patterns[m_defaults.match];
    CopyBounded(buffer, size, match.pattern);
    if (bAllow != nullptr) *bAllow = !match.bBlock;
    return static_cast<int32_t>(at);
}

bool CAdRuleStore::CTextScan::IsAdSize(int32_t width, int32_t height) const {
    return SizeListed(m_pDefaults, width, height);
}

bool CAdRuleStore::RecordLinkImage(const char* linkUrl, const char* pageHost, const char* imageUrl) {
    CLockGuard<CCriticalSectionLock> guard(&m_linkLock);
    if (imageUrl == nullptr || imageUrl[0] == '\0') return true;
    if (linkUrl == nullptr) linkUrl = "";
    if (pageHost == nullptr) pageHost = "";

    auto it = m_linkImages.find(linkUrl);
    if (it == m_linkImages.end()) {
        if (m_linkImages.size() >= MAX_LINK_IMAGES) {
            m_linkImages.erase(m_linkOrder.front());
            m_linkOrder.pop_front();
        }
        // Insert into the map first: if the queue cannot grow, the entry goes again and the two stay
        // in step.
        it = m_linkImages.emplace(linkUrl, LinkImage()).first;
        try {
            m_linkOrder.emplace_back(linkUrl);
        } catch (...) {
            m_linkImages.erase(it);
            throw;
        }
    }
    it->second.pageHost = pageHost;
    it->second.imageUrl = imageUrl;
    return true;
}

bool CAdRuleStore::GetLinkImage(const char* linkUrl, char* pageHost, int pageHostSize, char* imageUrl,
                                int imageUrlSize) {
    if (linkUrl == nullptr) return false;
    CLockGuard<CCriticalSectionLock> guard(&m_linkLock);
    auto it = m_linkImages.find(linkUrl);
    if (it == m_linkImages.end()) return false;
    CopyBounded(pageHost, pageHostSize, it->second.pageHost);
    CopyBounded(imageUrl, imageUrlSize, it->second.imageUrl);
    return true;
}

void CAdRuleStore::StoreSite(CRuleSet& into, const char* siteName, std::vector<AdSize> sizes,
                             std::vector<AdPattern> patterns, bool patternsFolded) {
    std::string name = siteName != nullptr ? siteName : "";
    ToLowerAscii(name);
    if (!patternsFolded) {
        for (AdPattern& p : patterns) ToLowerAscii(p.pattern);
    }

    // Everything that can fail happens before the set's entry is touched.
    CPatternIndex index;
    index.Build(patterns);
    auto it = into.sites.find(name);
    if (it == into.sites.end()) it = into.sites.emplace(std::move(name), SiteRules()).first;
    SiteRules& site = it->second;
    site.sizes.swap(sizes);
    site.patterns.swap(patterns);
    std::swap(site.index, index);
}

std::unique_ptr<CRuleSet> CAdRuleStore::CopyRules() const {
    auto copy = std::make_unique<CRuleSet>();
    // The copied indexes share their built tables with the originals.
    if (m_pRules != nullptr) copy->sites = m_pRules->sites;
    return copy;
}

void CAdRuleStore::Publish(std::unique_ptr<CRuleSet>& next) {
    if (next != nullptr) {
        auto it = next->sites.find(DEFAULTS_KEY);
        next->defaults = it == next->sites.end() ? nullptr : &it->second;
        for (uint64_t& word : next->nameFilter) word = 0;
        for (const auto& site : next->sites) {
            const uint32_t bit = NameBit(site.first);
            next->nameFilter[bit >> 6] |= uint64_t(1) << (bit & 63);
        }
    }
    CLockGuard<CReadWriteLock> guard(&m_sitesLock);
    m_pRules.swap(next);
}

void CAdRuleStore::ReplaceSite(const char* siteName, std::vector<AdSize> sizes, std::vector<AdPattern> patterns) {
    CLockGuard<CCriticalSectionLock> serial(&m_reloadLock);
    std::unique_ptr<CRuleSet> next = CopyRules();
    StoreSite(*next, siteName, std::move(sizes), std::move(patterns));
    Publish(next);
}

void CAdRuleStore::ReplaceAllForTest(
    const std::map<std::string, std::pair<std::vector<AdSize>, std::vector<AdPattern>>>& sites) {
    CLockGuard<CCriticalSectionLock> serial(&m_reloadLock);
    auto next = std::make_unique<CRuleSet>();
    for (const auto& entry : sites) StoreSite(*next, entry.first.c_str(), entry.second.first, entry.second.second);
    Publish(next);
}

}  // namespace vantrel
