// Creation of the per-document HTML filter instance, for the filter object's provider.
#ifndef VANTREL_HTML_HTML_FILTER_FACTORY_H
#define VANTREL_HTML_HTML_FILTER_FACTORY_H

#include "vantrel/abi.h"

namespace vantrel {
class CAdRuleStore;
// A new CAdvertisements over the store, reference count 0. Throws std::bad_alloc when memory runs out.
IElementHandler* NewHtmlFilter(CAdRuleStore* ruleStore);
}  // namespace vantrel

#endif
