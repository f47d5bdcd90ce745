/*
 * Creates a document's HTML filter over the given rule store.
 */
#include "html/html_filter_factory.h"

#include "html/advertisements.h"

namespace vantrel {

IElementHandler* NewHtmlFilter(CAdRuleStore* ruleStore) { return new CAdvertisements(ruleStore); }

}  // namespace vantrel
