// Failure results of the settings module stand-in (kvSet.dll), beyond the family's own.
#ifndef VANTREL_SUITE_KV_SET_RESULTS_H
#define VANTREL_SUITE_KV_SET_RESULTS_H

#include "vantrel/abi.h"

namespace suite {

// The store's root under HKEY_LOCAL_MACHINE; every path given to the manager is relative to it.
constexpr const char* SETTINGS_ROOT_KEY = "Software\\Quorvane\\Settings";

constexpr vantrel::ResultCode SETTINGS_KEY_NOT_FOUND = 0x80030002u;
constexpr vantrel::ResultCode SETTINGS_VALUE_NOT_FOUND = 0x80030003u;
constexpr vantrel::ResultCode SETTINGS_NOT_A_NUMBER = 0x80030004u;
constexpr vantrel::ResultCode SETTINGS_NAME_TOO_LONG = 0x800300EAu;  // *length holds the size needed
constexpr vantrel::ResultCode SETTINGS_NO_MORE_ITEMS = 0x80030103u;

}  // namespace suite

#endif
