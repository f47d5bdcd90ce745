// Creation of a script string scanner, for the filter object's provider.
#ifndef VANTREL_SCRIPT_SCRIPT_SCANNER_FACTORY_H
#define VANTREL_SCRIPT_SCRIPT_SCANNER_FACTORY_H

#include "vantrel/abi.h"

namespace vantrel {
class CAdRuleStore;
// A new CScriptScanner over the store, reference count 0. Throws std::bad_alloc when memory runs out.
IScriptScanner* NewScriptScanner(CAdRuleStore* ruleStore);
}  // namespace vantrel

#endif
