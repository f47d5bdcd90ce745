// The ad rules of one filter object: per-site URL patterns and ad sizes, with the defaults site, and
// the bounded link image cache. Every operation may be called from any thread at any time.
//
// Matching answers exactly what a linear scan of the stored patterns in order would (first match
// of the selected site, then of the defaults), but through an index built once per site.
#ifndef VANTREL_RULES_RULE_STORE_H
#define VANTREL_RULES_RULE_STORE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "platform/critical_section_lock.h"
#include "rules/pattern_index.h"
#include "rules/pattern_list.h"

namespace vantrel {

class ISettingsManager;

constexpr const char* DEFAULTS_SITE = "(Defaults)";
constexpr size_t MAX_LINK_IMAGES = 500;

struct AdSize {
    int32_t width;
    int32_t height;
};

struct SiteRules {
    std::vector<AdSize> sizes;
    CPatternList patterns;  // stored order; the first match decides
    CPatternIndex index;    // over `patterns`, sharing their bytes; sites whose patterns are the same share it
};

// One complete rule set. A reload builds it whole, away from the readers, then publishes it; once
// published it never changes.
struct CRuleSet {
    // Keys folded. A site never changes once placed, so sets share the sites they have alike: a
    // reload takes each site that it reads unchanged from the set before.
    std::map<std::string, std::shared_ptr<const SiteRules>, std::less<>> sites;
    const SiteRules* defaults = nullptr;                   // the DEFAULTS_SITE entry, set when published

    // The sites by a hash of their names that a host's suffixes can be hashed into one after the
    // other (from the last byte on): open addressing, a power of two of slots at most half full.
    // Set when published; empty (and `sites` looked up instead) when there was no memory for it.
    struct SiteSlot {
        uint64_t hash;
        const std::string* name;  // null: a free slot
        const SiteRules* rules;
    };
    std::vector<SiteSlot> siteSlots;
    uint32_t slotShift = 63;
    size_t longestName = 0;
    // Set when published, counting from 1: what a page's cached choice of site was made in.
    uint64_t generation = 0;
};

struct LinkImage {
    std::string pageHost;
    std::string imageUrl;
};

class CAdRuleStore {
public:
    CAdRuleStore() = default;
    CAdRuleStore(const CAdRuleStore&) = delete;
    CAdRuleStore& operator=(const CAdRuleStore&) = delete;

    // Reads the rules anew from the settings module into a new set and publishes it in one step;
    // always true, failures go to the debug log. Tests that overlap a reload are answered from the
    // set before it; once it returns, every test sees the new one. Reloads run one at a time.
    bool ReloadRules();

    // On a match: the pattern copied into buffer (bounded by size, zero-filled after it), *bAllow =
    // !bBlock, true. On a miss nothing is written and the answer is false. Strings must not be null.
    // Patterns limited to kinds of request take no part (the question's kind is unknown); those
    // limited to third-party requests do.
    bool IsAdUrl(const char* host, const char* path, char* buffer, int size, bool* bAllow);
    // IsAdUrl for a question of a known kind and party (WantFor), the patterns that do not answer
    // it passed over. A limited pattern is copied out as the settings store names it, with its
    // limits after " $".
    bool IsAdUrl(const char* host, const char* path, PatternWant want, char* buffer, int size, bool* bAllow);
    // The same with the site selected by siteHost (null: no site, the defaults only) and
    // the subject host + path: a request judged by the rules of the page it belongs to.
    bool IsAdRequest(const char* siteHost, const char* host, const char* path, PatternWant want, char* buffer,
                     int size, bool* bAllow);
    // What the questions about one page's addresses have alike: the page host, folded once, and
    // the site it selects, chosen again only when another rule set is published. Belongs to one
    // document on one thread; the store fills it in under its lock.
    class CPageQuestions {
    public:
        // The page host, up to a zero byte as a C string reads; another host drops the chosen site.
        void SetHost(std::string_view host);
        const std::string& Host() const { return m_host; }

    private:
        friend class CAdRuleStore;
        std::string m_host;
        std::vector<char> m_subject;  // the host folded, then each question's address after it
        uint64_t m_generation = 0;    // the rule set m_pSite was chosen in; 0: none
        const SiteRules* m_pSite = nullptr;
        // The host's part of every subject, prepared for the site's index and the defaults' in the
        // same rule set as m_pSite.
        CPatternIndex::Lead m_siteLead;
        CPatternIndex::Lead m_defaultsLead;
    };
    // IsAdUrl(page.Host(), path, want, ...), the same answer without selecting the site and
    // folding the host again for every address.
    bool IsAdUrl(CPageQuestions& page, const char* path, PatternWant want, char* buffer, int size, bool* bAllow);
    // The same for an address of known length (no zero byte in it), the pattern assigned to
    // *pattern (may be null) as a buffer of PATTERN_TEXT_LIMIT + 1 bytes would hold it: without
    // filling a buffer, measuring the address or allocating once the strings have grown.
    static constexpr size_t PATTERN_TEXT_LIMIT = 1023;
    bool IsAdUrl(CPageQuestions& page, std::string_view address, PatternWant want, std::string* pattern, bool* bAllow);
    // As IsAdUrl, but a pattern matches when the text (length bytes, not zero-terminated) begins with it.
    // Like IsAdUrl, patterns limited to kinds of request take no part.
    bool IsAdText(const char* host, const char* text, int length, char* buffer, int size, bool* bAllow);
    // The defaults site's sizes only, whatever the host.
    bool IsAdSize(const char* host, int width, int height);
    // Whether one of the defaults site's sizes has this width: when not, IsAdSize is false for
    // every height.
    bool IsAdWidth(int width);

    bool RecordLinkImage(const char* linkUrl, const char* pageHost, const char* imageUrl);
    bool GetLinkImage(const char* linkUrl, char* pageHost, int pageHostSize, char* imageUrl, int imageUrlSize);

    // Reads one site's keys through the manager and publishes a copy of the rule set with that site
    // replaced; always true. Reloads read their sites with ReadSite instead.
    bool LoadSite(const char* siteName, ISettingsManager* manager);
    // Publishes a copy of the rule set in which the folded site's entry (created when absent) has
    // both lists replaced and its index rebuilt.
    void ReplaceSite(const char* siteName, std::vector<AdSize> sizes, std::vector<AdPattern> patterns);
    // Publishes a rule set of exactly these sites: the narrow seam tests fill the store through.
    void ReplaceAllForTest(const std::map<std::string, std::pair<std::vector<AdSize>, std::vector<AdPattern>>>& sites);

    // The selected site for a host (most specific suffix that names a site), or null. The caller
    // holds m_sitesLock, or knows that nothing publishes meanwhile.
    const SiteRules* FindSite(const char* host) const;

    // One text tested at every position in one pass, as the script scanner does: holds m_sitesLock
    // shared for its whole life, so the rules cannot change under it, and selects the host's site
    // once. The text must stay valid and unchanged while the scan lives. Not for texts longer
    // than a script is allowed to be (it folds a copy, on the heap when it is long).
    class CTextScan {
    public:
        CTextScan(CAdRuleStore* store, const char* host, const char* text, int32_t length);
        CTextScan(const CTextScan&) = delete;
        CTextScan& operator=(const CTextScan&) = delete;

        // The first position p in [from, length) at which IsAdText(host, text + p, length - p,
        // buffer, size, bAllow) matches, with the same pattern copied and bAllow written; length
        // (and nothing written) when there is none. Cheapest with from increasing call by call.
        int32_t NextMatch(int32_t from, char* buffer, int size, bool* bAllow);
        // IsAdSize under the lock this scan holds.
        bool IsAdSize(int32_t width, int32_t height) const;
        // The text folded with ToLowerAscii: length bytes, then zero bytes.
        const char* Folded() const { return m_pFolded; }

    private:
        static constexpr size_t STACK_TEXT = 10240;
        struct Cursor {
            const SiteRules* site = nullptr;
            size_t next = 0;   // the site's next matching position from `valid` on, when computed
            size_t valid = 0;  // next is right for every start in [valid, next]
            bool computed = false;
            size_t match = 0;
            CPatternIndex::ScanState state;  // the index's, for the next call from past `next`
        };
        size_t Advance(Cursor& cursor, size_t from) const;

        CSharedLockGuard m_guard;
        const SiteRules* m_pDefaults;
        Cursor m_site;
        Cursor m_defaults;
        size_t m_nLength;
        const char* m_pFolded;
        std::vector<char> m_heap;
        char m_stack[STACK_TEXT + CPatternIndex::SCAN_PADDING];
    };

    // One site as read from the settings store: name and patterns folded, lists in stored order.
    struct SiteRead {
        std::string name;
        std::vector<AdSize> sizes;
        CPatternList::Builder patterns;
        // The site of that name in the set the reading compared with, or null; when its patterns
        // are exactly the ones read, `patterns` is left empty and patternsKept set instead.
        std::shared_ptr<const SiteRules> earlier;
        bool patternsKept = false;
    };

private:
    // Reads one site's keys through the manager, comparing its patterns with those of the site of
    // that name in `earlier` (may be null) as they come; false when there is no site to store (a
    // null argument, or a name too long for the key paths).
    static bool ReadSite(const char* siteName, ISettingsManager* manager, const CRuleSet* earlier, SiteRead* site);
    // The rules of a site read: the earlier site itself when nothing changed, else new rules,
    // which keep the earlier index when only the sizes changed.
    static std::shared_ptr<const SiteRules> RulesOf(SiteRead& site);
    // Sets the folded site's entry in `into` to new rules with both lists, folded, and their
    // index; `into` is unchanged when this throws.
    static void StoreSite(CRuleSet& into, const char* siteName, std::vector<AdSize> sizes, std::vector<AdPattern> patterns);
    // Sets the entry `name` (folded) of `into` to `rules`; `into` is unchanged when this throws.
    static void PlaceSite(CRuleSet& into, std::string name, std::shared_ptr<const SiteRules> rules);
    static const SiteRules* FindSiteIn(const CRuleSet* rules, const char* host);
    // The first match for the folded subject (length bytes, then the index's padding): the site's,
    // else the defaults'. MatchFolded copies it out as IsAdUrl does.
    static std::optional<CPatternList::Item> FirstMatch(const CRuleSet* rules, const SiteRules* site,
                                                        const char* subject, size_t length, PatternWant want,
                                                        const CPageQuestions* page = nullptr);
    // Brings the page's choice of site up to `rules` and writes the address folded after its host;
    // the subject, host and address, with the index's padding. Caller holds m_sitesLock.
    static const char* FoldForPage(CPageQuestions& page, const CRuleSet* rules, std::string_view address);
    static bool MatchFolded(const CRuleSet* rules, const SiteRules* site, const char* subject, size_t length,
                            PatternWant want, char* buffer, int size, bool* bAllow,
                            const CPageQuestions* page = nullptr);
    // Fills rules.siteSlots from rules.sites; leaves them empty when there is no memory for them.
    static void IndexSiteNames(CRuleSet& rules);
    // A copy of the published set, for the seams that change one site. Caller holds m_reloadLock.
    std::unique_ptr<CRuleSet> CopyRules() const REQUIRES(m_reloadLock);
    // Swaps `next` in under m_sitesLock, held only for the swap; `next` then holds the set before,
    // to be freed by the caller outside the lock. Caller holds m_reloadLock.
    void Publish(std::unique_ptr<CRuleSet>& next) REQUIRES(m_reloadLock);

    // Null until the first publication: no rules. Read under m_sitesLock shared; replaced only by
    // Publish.
    std::unique_ptr<CRuleSet> m_pRules;
    CReadWriteLock m_sitesLock;
    uint64_t m_lastGeneration GUARDED_BY(m_reloadLock) = 0;
    // Held by a reload and by the seams for their whole run, so that they never overlap.
    CCriticalSectionLock m_reloadLock;

    // Looked up by the caller's text, without a string made of it.
    std::map<std::string, LinkImage, std::less<>> m_linkImages GUARDED_BY(m_linkLock);
    std::deque<std::string> m_linkOrder GUARDED_BY(m_linkLock);
    CCriticalSectionLock m_linkLock;
};

}  // namespace vantrel

#endif
