#include "rules/rule_store.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

namespace vantrel {

namespace {

// Hosts and subjects of ordinary length are built on the stack, without touching the heap.
constexpr size_t STACK_HOST = 512;
constexpr size_t STACK_SUBJECT = 4096;

const std::string_view DEFAULTS_KEY = "(defaults)";

// FNV-1a over the folded bytes taken from the last to the first: the hash of a host's suffix
// extends the hash of the suffix after it by one byte, so all of a host's candidate names are hashed
// in one pass.
constexpr uint64_t SUFFIX_HASH_START = 0xCBF29CE484222325u;
inline uint64_t SuffixHashStep(uint64_t hash, char c) {
    return (hash ^ static_cast<unsigned char>(ToLowerAscii(c))) * 0x100000001B3u;
}
uint64_t SuffixHash(std::string_view name) {
    uint64_t hash = SUFFIX_HASH_START;
    for (size_t i = name.size(); i > 0; --i) hash = SuffixHashStep(hash, name[i - 1]);
    return hash;
}
inline size_t SlotOf(uint64_t hash, uint32_t shift) { return static_cast<size_t>((hash * 0x9E3779B97F4A7C15u) >> shift); }

// The site named by host[start, length), folded, in the slots; null when none is.
const SiteRules* FindSlot(const CRuleSet& rules, const char* host, size_t start, size_t length, uint64_t hash) {
    const size_t mask = rules.siteSlots.size() - 1;
    for (size_t i = SlotOf(hash, rules.slotShift);; i = (i + 1) & mask) {
        const CRuleSet::SiteSlot& slot = rules.siteSlots[i];
        if (slot.name == nullptr) return nullptr;
        if (slot.hash != hash || slot.name->size() != length - start) continue;
        const char* name = slot.name->data();
        size_t k = 0;
        while (k < length - start && ToLowerAscii(host[start + k]) == name[k]) ++k;
        if (k == length - start) return slot.rules;
    }
}

// strncpy into size bytes (the value ends at its first zero byte, the rest of the buffer is zero
// filled), except that the last byte is always the terminator: a value longer than size - 1 is cut.
// Nothing is written when there is no room even for the terminator.
void CopyBounded(char* buffer, int size, std::string_view value) {
    if (buffer == nullptr || size <= 0) return;
    const size_t room = static_cast<size_t>(size) - 1;
    // Up to a zero byte, as the text reads when zero-terminated.
    const size_t zero = value.find('\0');
    const size_t length = zero == std::string_view::npos ? value.size() : zero;
    const size_t n = length < room ? length : room;
    std::memcpy(buffer, value.data(), n);
    std::memset(buffer + n, 0, static_cast<size_t>(size) - n);
}

// Room for the entry as PatternEntry spells it out.
struct EntryText {
    char bytes[260 + MAX_OPTIONS_TEXT];
};

// The entry as the settings store names it: the pattern, then its limits; in `room` unless the
// stored bytes serve as they are. Not cut at a zero byte.
std::string_view PatternEntry(const CPatternList::Item& match, EntryText* room) {
    const PatternText& pattern = match.pattern;
    if (match.options == OPTIONS_PLAIN && pattern.lead == 0) return pattern.tail;
    // Stored patterns have at most 259 characters; a longer one (a test's) is cut here as the copy
    // would cut it.
    char* name = room->bytes;
    const size_t zero = pattern.tail.find('\0');
    const size_t lead = pattern.lead != 0 ? 1 : 0;
    const size_t length = std::min(zero == std::string_view::npos ? pattern.size() : lead + zero, size_t(259));
    pattern.CopyTo(name, length);
    const size_t suffix = FormatOptions(match.options, name + length);
    return std::string_view(name, length + suffix);
}

void CopyPattern(char* buffer, int size, const CPatternList::Item& match) {
    if (match.options == OPTIONS_PLAIN && match.pattern.lead == 0) return CopyBounded(buffer, size, match.pattern.tail);
    EntryText room;
    CopyBounded(buffer, size, PatternEntry(match, &room));
}

// Questions whose kind is no request's: a link, a string in a script, FilterRequest's callers of
// old. An unknown page counts as another site's.
const PatternWant WANT_UNKNOWN_KIND = WantFor(KIND_UNKNOWN, true);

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
    if (rules == nullptr || host == nullptr || rules->sites.empty()) return nullptr;
    const size_t length = std::strlen(host);
    // The candidates are the host and what follows each of its dots; the most specific one that
    // names a site wins.
    if (rules->siteSlots.empty()) {
        CScratchText<STACK_HOST> folded(length);
        char* name = folded.data();
        for (size_t i = 0; i < length; ++i) name[i] = ToLowerAscii(host[i]);
        for (size_t start = 0;;) {
            auto it = rules->sites.find(std::string_view(name + start, length - start));
            if (it != rules->sites.end()) return it->second.get();
            const void* dot = std::memchr(name + start, '.', length - start);
            if (dot == nullptr) return nullptr;
            start = static_cast<size_t>(static_cast<const char*>(dot) - name) + 1;
        }
    }
    // From the shortest candidate to the longest, each hash extending the last, so a later hit is
    // the more specific. Only the last longestName bytes can hold a site's name.
    const size_t first = length > rules->longestName ? length - rules->longestName : 0;
    const SiteRules* found = nullptr;
    uint64_t hash = SUFFIX_HASH_START;
    if (length == 0 || host[length - 1] == '.') {
        if (const SiteRules* site = FindSlot(*rules, host, length, length, hash)) found = site;
    }
    for (size_t start = length; start > first; --start) {
        hash = SuffixHashStep(hash, host[start - 1]);
        if (start - 1 == 0 || host[start - 2] == '.') {
            if (const SiteRules* site = FindSlot(*rules, host, start - 1, length, hash)) found = site;
        }
    }
    return found;
}

bool CAdRuleStore::IsAdUrl(const char* host, const char* path, char* buffer, int size, bool* bAllow) {
    return IsAdUrl(host, path, WANT_UNKNOWN_KIND, buffer, size, bAllow);
}

bool CAdRuleStore::IsAdUrl(const char* host, const char* path, PatternWant want, char* buffer, int size, bool* bAllow) {
    if (host == nullptr) host = "";
    return IsAdRequest(host, host, path, want, buffer, size, bAllow);
}

bool CAdRuleStore::IsAdRequest(const char* siteHost, const char* host, const char* path, PatternWant want,
                               char* buffer, int size, bool* bAllow) {
    if (host == nullptr) host = "";
    if (path == nullptr) path = "";
    CSharedLockGuard guard(&m_sitesLock);
    const CRuleSet* rules = m_pRules.get();
    if (rules == nullptr) return false;

    const SiteRules* site = siteHost != nullptr ? FindSiteIn(rules, siteHost) : nullptr;
    const size_t hostLength = std::strlen(host);
    const size_t pathLength = std::strlen(path);
    const size_t length = hostLength + pathLength;
    // Folded once for both indexes.
    CScratchText<STACK_SUBJECT + CPatternIndex::SUBJECT_PADDING> subject(length + CPatternIndex::SUBJECT_PADDING);
    CPatternIndex::FoldSubject(host, hostLength, subject.data());
    CPatternIndex::FoldSubject(path, pathLength, subject.data() + hostLength);

    return MatchFolded(rules, site, subject.data(), length, want, buffer, size, bAllow);
}

// Inline: it is every request's question.
// With `page`, the subject begins with its folded host, and its leads were prepared in `rules`.
inline std::optional<CPatternList::Item> CAdRuleStore::FirstMatch(const CRuleSet* rules, const SiteRules* site,
                                                           const char* subject, size_t length, PatternWant want,
                                                           const CPageQuestions* page) {
    if (site != nullptr) {
        const size_t at = site->index.FindInFolded(subject, length, want, page != nullptr ? &page->m_siteLead : nullptr);
        if (at != CPatternIndex::NONE) return site->patterns[at];
    }
    if (rules->defaults != nullptr) {
        const size_t at = rules->defaults->index.FindInFolded(subject, length, want,
                                                              page != nullptr ? &page->m_defaultsLead : nullptr);
        if (at != CPatternIndex::NONE) return rules->defaults->patterns[at];
    }
    return std::nullopt;
}

bool CAdRuleStore::MatchFolded(const CRuleSet* rules, const SiteRules* site, const char* subject, size_t length,
                               PatternWant want, char* buffer, int size, bool* bAllow, const CPageQuestions* page) {
    const std::optional<CPatternList::Item> match = FirstMatch(rules, site, subject, length, want, page);
    if (!match) return false;
    CopyPattern(buffer, size, *match);
    if (bAllow != nullptr) *bAllow = !match->bBlock;
    return true;
}

void CAdRuleStore::CPageQuestions::SetHost(std::string_view host) {
    host = host.substr(0, host.find('\0'));
    if (host == m_host) return;
    m_host.assign(host);
    m_generation = 0;
    m_pSite = nullptr;
    m_subject.resize(m_host.size() + CPatternIndex::SUBJECT_PADDING);
    CPatternIndex::FoldSubject(m_host.data(), m_host.size(), m_subject.data());
}

const char* CAdRuleStore::FoldForPage(CPageQuestions& page, const CRuleSet* rules, std::string_view address) {
    // A published set never changes, so the site chosen in it stays right while it is published.
    if (page.m_generation != rules->generation) {
        page.m_pSite = FindSiteIn(rules, page.m_host.c_str());
        page.m_generation = rules->generation;
        // The host folded (SetHost), before any address is written after it.
        const char* host = page.m_subject.data();
        page.m_siteLead = CPatternIndex::Lead{};
        page.m_defaultsLead = CPatternIndex::Lead{};
        if (page.m_pSite != nullptr) page.m_pSite->index.PrepareLead(host, page.m_host.size(), &page.m_siteLead);
        if (rules->defaults != nullptr)
            rules->defaults->index.PrepareLead(host, page.m_host.size(), &page.m_defaultsLead);
    }
    const size_t hostLength = page.m_host.size();
    const size_t length = hostLength + address.size();
    // Grows to the page's longest address and stays; the folded host in front is kept.
    if (page.m_subject.size() < length + CPatternIndex::SUBJECT_PADDING)
        page.m_subject.resize(length + CPatternIndex::SUBJECT_PADDING);
    char* subject = page.m_subject.data();
    CPatternIndex::FoldSubject(address.data(), address.size(), subject + hostLength);
    return subject;
}

bool CAdRuleStore::IsAdUrl(CPageQuestions& page, const char* path, PatternWant want, char* buffer, int size,
                           bool* bAllow) {
    const std::string_view address(path != nullptr ? path : "");
    CSharedLockGuard guard(&m_sitesLock);
    const CRuleSet* rules = m_pRules.get();
    if (rules == nullptr) return false;
    const char* subject = FoldForPage(page, rules, address);
    return MatchFolded(rules, page.m_pSite, subject, page.m_host.size() + address.size(), want, buffer, size, bAllow,
                       &page);
}

bool CAdRuleStore::IsAdUrl(CPageQuestions& page, std::string_view address, PatternWant want, std::string* pattern,
                           bool* bAllow) {
    CSharedLockGuard guard(&m_sitesLock);
    const CRuleSet* rules = m_pRules.get();
    if (rules == nullptr) return false;
    const char* subject = FoldForPage(page, rules, address);
    const std::optional<CPatternList::Item> match =
        FirstMatch(rules, page.m_pSite, subject, page.m_host.size() + address.size(), want, &page);
    if (!match) return false;
    if (pattern != nullptr) {
        EntryText room;
        std::string_view entry = PatternEntry(*match, &room);
        entry = entry.substr(0, std::min(entry.find('\0'), PATTERN_TEXT_LIMIT));
        pattern->assign(entry.data(), entry.size());
    }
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
    std::optional<CPatternList::Item> match;
    const SiteRules* site = FindSiteIn(rules, host);
    if (site != nullptr) {
        const size_t at = site->index.FindPrefix(text, n, WANT_UNKNOWN_KIND);
        if (at != CPatternIndex::NONE) match = site->patterns[at];
    }
    if (!match && rules->defaults != nullptr) {
        const size_t at = rules->defaults->index.FindPrefix(text, n, WANT_UNKNOWN_KIND);
        if (at != CPatternIndex::NONE) match = rules->defaults->patterns[at];
    }
    if (!match) return false;
    CopyPattern(buffer, size, *match);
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

bool CAdRuleStore::IsAdWidth(int width) {
    CSharedLockGuard guard(&m_sitesLock);
    const CRuleSet* rules = m_pRules.get();
    if (rules == nullptr || rules->defaults == nullptr) return false;
    for (const AdSize& s : rules->defaults->sizes) {
        if (s.width == width) return true;
    }
    return false;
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
        cursor.next =
            cursor.site->index.NextPrefix(m_pFolded, m_nLength, from, &cursor.match, &cursor.state, WANT_UNKNOWN_KIND);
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
    const CPatternList::Item match =
        at == inSite ? m_site.site->patterns[m_site.match] : m_pDefaults->patterns[m_defaults.match];
    CopyPattern(buffer, size, match);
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

    auto it = m_linkImages.find(std::string_view(linkUrl));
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
    auto it = m_linkImages.find(std::string_view(linkUrl));
    if (it == m_linkImages.end()) return false;
    CopyBounded(pageHost, pageHostSize, it->second.pageHost);
    CopyBounded(imageUrl, imageUrlSize, it->second.imageUrl);
    return true;
}

void CAdRuleStore::StoreSite(CRuleSet& into, const char* siteName, std::vector<AdSize> sizes,
                             std::vector<AdPattern> patterns) {
    std::string name = siteName != nullptr ? siteName : "";
    ToLowerAscii(name);
    for (AdPattern& p : patterns) ToLowerAscii(p.pattern);

    auto rules = std::make_shared<SiteRules>();
    rules->patterns = CPatternList(patterns);
    rules->index.Build(rules->patterns);
    rules->sizes = std::move(sizes);
    PlaceSite(into, std::move(name), std::move(rules));
}

std::shared_ptr<const SiteRules> CAdRuleStore::RulesOf(SiteRead& site) {
    const SiteRules* earlier = site.earlier.get();
    if (site.patternsKept && earlier->sizes.size() == site.sizes.size() &&
        std::equal(site.sizes.begin(), site.sizes.end(), earlier->sizes.begin(),
                   [](const AdSize& a, const AdSize& b) { return a.width == b.width && a.height == b.height; }))
        return site.earlier;
    auto rules = std::make_shared<SiteRules>();
    if (site.patternsKept) {
        rules->patterns = earlier->patterns;
        rules->index = earlier->index;
    } else {
        rules->patterns = site.patterns.Finish();
        rules->index.Build(rules->patterns);
    }
    rules->sizes = std::move(site.sizes);
    return rules;
}

void CAdRuleStore::PlaceSite(CRuleSet& into, std::string name, std::shared_ptr<const SiteRules> rules) {
    // Only the entry's creation can fail, before anything is set.
    auto it = into.sites.find(name);
    if (it == into.sites.end()) it = into.sites.emplace(std::move(name), nullptr).first;
    it->second = std::move(rules);
}

std::unique_ptr<CRuleSet> CAdRuleStore::CopyRules() const {
    auto copy = std::make_unique<CRuleSet>();
    // The copy shares every site with the published set.
    if (m_pRules != nullptr) copy->sites = m_pRules->sites;
    return copy;
}

void CAdRuleStore::IndexSiteNames(CRuleSet& rules) {
    rules.siteSlots.clear();
    rules.longestName = 0;
    uint32_t bits = 1;
    while ((size_t(1) << bits) < rules.sites.size() * 2) ++bits;
    try {
        rules.siteSlots.assign(size_t(1) << bits, CRuleSet::SiteSlot{0, nullptr, nullptr});
    } catch (const std::bad_alloc&) {
        return;  // FindSiteIn looks the names up in the map instead
    }
    rules.slotShift = 64 - bits;
    const size_t mask = rules.siteSlots.size() - 1;
    for (const auto& site : rules.sites) {
        const uint64_t hash = SuffixHash(site.first);
        size_t i = SlotOf(hash, rules.slotShift);
        while (rules.siteSlots[i].name != nullptr) i = (i + 1) & mask;
        rules.siteSlots[i] = CRuleSet::SiteSlot{hash, &site.first, site.second.get()};
        if (site.first.size() > rules.longestName) rules.longestName = site.first.size();
    }
}

void CAdRuleStore::Publish(std::unique_ptr<CRuleSet>& next) {
    if (next != nullptr) {
        auto it = next->sites.find(DEFAULTS_KEY);
        next->defaults = it == next->sites.end() ? nullptr : it->second.get();
        IndexSiteNames(*next);
        next->generation = ++m_lastGeneration;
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
