// The filter lists a user subscribes to, and the user's own rules layered on top of them.
//
//   $XDG_CONFIG_HOME/vantrel/lists.conf     "NAME SOURCE" a line; SOURCE an https:// URL or a
//                                           file's absolute path. No file: EasyList and EasyPrivacy.
//   $XDG_CONFIG_HOME/vantrel/my-rules.txt   the user's own rules (Adblock Plus syntax)
//   $XDG_DATA_HOME/vantrel/lists/NAME.txt   the copy of each list the rules were last built from
//   $XDG_DATA_HOME/vantrel/lists/NAME.state its validators, expiry, counts and dates
//
// The installed rules are always made from every subscribed list and the user's rules together, so
// adding or removing one list never drops the others. A list without a copy of its own yet starts
// from the copy shipped with the installation (PREFIX/share/vantrel/lists/NAME.txt), if any.
#ifndef VANTREL_HOST_LIST_SUBSCRIPTIONS_H
#define VANTREL_HOST_LIST_SUBSCRIPTIONS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {
namespace host {

// The user's folders: $XDG_CONFIG_HOME/vantrel (else ~/.config/vantrel) and $XDG_DATA_HOME/vantrel
// (else ~/.local/share/vantrel); on Windows %APPDATA%\vantrel for both.
std::string UserConfigDirectory();
std::string UserDataDirectory();

std::string ListsConfigPath();
std::string MyRulesPath();
std::string ListsDirectory();
// PREFIX/share/vantrel/lists for a command installed as PREFIX/bin/vantrel; empty when unknown.
std::string ShippedListsDirectory();

struct ListSubscription {
    std::string name;    // [a-z0-9._-], at most 64 bytes
    std::string source;  // https:// URL or absolute file path
    bool IsUrl() const;
};

std::vector<ListSubscription> DefaultSubscriptions();
// A missing file is the default subscriptions. False with *error (file:line) for a line that is no
// "NAME SOURCE", a bad name or a name given twice.
bool ReadSubscriptions(const std::string& path, std::vector<ListSubscription>* lists, std::string* error);
std::string SubscriptionsText(const std::vector<ListSubscription>& lists);
bool ValidListName(const std::string& name);
// A name for a new list from its source's last path piece ("mylist.txt" -> "mylist"), made unique
// among the given lists.
std::string ListNameFor(const std::string& source, const std::vector<ListSubscription>& lists);

// What is known of a list's copy. Times are seconds since 1970 (UTC), 0 for never.
struct ListState {
    std::string etag, lastModified;  // the validators of the copy, as the server sent them
    std::string version;             // the list's "! Version:" (or "! Last modified:") line
    int64_t checked = 0;             // last time the source was asked (or read)
    int64_t changed = 0;             // last time the copy changed
    int64_t due = 0;                 // not asked again before this, unless forced
    size_t rules = 0;                // rules of the list kept by the import
    size_t patterns = 0;             // patterns they gave
};
// A missing or unreadable state is an empty one.
ListState ReadListState(const std::string& path);
std::string ListStateText(const ListState& state);

// The list's own "! Expires: N days" (or hours) line in seconds; 0 when it has none.
int64_t ListExpiresLine(const std::string& listText);
// An HTTP date (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"); false for anything else.
bool ParseHttpDate(const std::string& text, int64_t* seconds);
// When to ask again: after the list's own Expires line, else the answer's Expires header (taken
// relative to its Date, so a wrong clock on either side does not matter), else a day; never
// sooner than an hour, nor later than two weeks.
int64_t NextDue(int64_t now, const std::string& listText, const std::string& expiresHeader,
                const std::string& dateHeader);
// The list's "! Version:" value, else its "! Last modified:" value; empty when neither.
std::string ListVersion(const std::string& listText);

// "2027-01-03 12:00 UTC"; "never" for 0.
std::string FormatTime(int64_t seconds);

}  // namespace host
}  // namespace vantrel

#endif
