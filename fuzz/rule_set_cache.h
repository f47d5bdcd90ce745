// Shared by fuzz targets that take a rule set from each input.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "rules/rule_store.h"

namespace vantrel::fuzzing {

using SiteRuleMap = std::map<std::string, std::pair<std::vector<AdSize>, std::vector<AdPattern>>>;

// libFuzzer runs several mutations of one corpus entry in a row, and most of them leave the rules
// part of an input alone: the store is rebuilt only when an input's rules differ from the ones it
// holds, since building the same rules again gives the same store.
class RuleSetCache {
public:
    void Replace(CAdRuleStore* store, const SiteRuleMap& sites) {
        if (m_store == store && Same(sites, m_sites)) return;
        store->ReplaceAllForTest(sites);
        m_store = store;
        m_sites = sites;
    }

private:
    static bool Same(const SiteRuleMap& a, const SiteRuleMap& b) {
        if (a.size() != b.size()) return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
            if (i->first != j->first) return false;
            const std::vector<AdSize>& sa = i->second.first;
            const std::vector<AdSize>& sb = j->second.first;
            if (sa.size() != sb.size()) return false;
            for (size_t k = 0; k < sa.size(); ++k)
                if (sa[k].width != sb[k].width || sa[k].height != sb[k].height) return false;
            const std::vector<AdPattern>& pa = i->second.second;
            const std::vector<AdPattern>& pb = j->second.second;
            if (pa.size() != pb.size()) return false;
            for (size_t k = 0; k < pa.size(); ++k)
                if (pa[k].bBlock != pb[k].bBlock || pa[k].pattern != pb[k].pattern) return false;
        }
        return true;
    }

    CAdRuleStore* m_store = nullptr;
    SiteRuleMap m_sites;
};

}  // namespace vantrel::fuzzing
