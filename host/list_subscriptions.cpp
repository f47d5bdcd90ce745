/*
 * Keeps the user's filter list subscriptions: reads and writes the text file that names them,
 * reads and writes a small state text for a list, and works out when a list is due again.
 * ReadSubscriptions and SubscriptionsText are the two directions of one format, as are
 * ReadListState and ListStateText, so a change to one side needs the other. NextDue combines what
 * the list's header says with the server's HTTP dates and keeps the result within fixed bounds.
 * Times are seconds since 1970 in UTC, converted by the file's own calendar arithmetic, so neither
 * the locale nor the time zone plays a part.
 */
#include "list_subscriptions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "rules_install.h"
#include "user_dirs.h"

namespace vantrel {
namespace host {

namespace {

constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 24 * kHour;
// Clamp holds waits between this and kLongestExpiry, so a list cannot ask to be fetched constantly
// or hardly ever.
constexpr int64_t kShortestExpiry = kHour;
constexpr int64_t kLongestExpiry = 14 * kDay;
constexpr size_t kMaxNameLength = 64;

// Stripping "\r" lets files with Windows line ends read like others. "\n" is not stripped, as
// callers have already split the text into lines.
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// ASCII only, so the result does not depend on the locale; bytes of UTF-8 characters pass
// unchanged.
std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian), after H. Hinnant's algorithm.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the year before, which puts the leap day last in
    // its year. 1970-01-01 thus becomes year 1969, with era 4 and yoe 369.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The day of a year that starts on 1 March; the fraction 153/5 follows the 31 and 30 day
    // months from there. 1 January gives 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years or 146097 days. For 1970-01-01, 4 * 146097 + 135080 - 719468 is 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same years from March; day 0 gives back 1970-01-01.
void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Taking out the leap days first leaves years of 365 days to divide by; otherwise the last
    // days of a long cycle would be counted into the next year. For doe 135080 this is 134991 /
    // 365 = 369.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March, so 0 is March and 10 is January, which the lines below turn back
    // into 3 and 1.
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

int64_t Clamp(int64_t v) { return v < kShortestExpiry ? kShortestExpiry : v > kLongestExpiry ? kLongestExpiry : v; }

// The value of a "! Key: value" header line among the list's first lines; empty when absent.
std::string HeaderValue(const std::string& listText, const char* key) {
    // Keys are compared in lower case on both sides, and the first matching line wins.
    const std::string want = Lower(key);
    size_t pos = 0;
    for (int line = 0; line < 64 && pos < listText.size(); ++line) {
        size_t eol = listText.find('\n', pos);
        if (eol == std::string::npos) eol = listText.size();
        std::string text = Trim(listText.substr(pos, eol - pos));
        pos = eol + 1;
        // Blank lines and a bracketed line such as "[Adblock Plus 2.0]" may stand among the header
        // lines.
        if (text.empty() || text[0] == '[') continue;
        // The first line that is not a comment ends the header, so a comment further down between
        // the rules is not read as one.
        if (text[0] != '!') break;
        text = Trim(text.substr(1));
        // Only the first colon separates, so a value with a time such as "10:30" stays whole.
        size_t colon = text.find(':');
        if (colon != std::string::npos && Lower(Trim(text.substr(0, colon))) == want) return Trim(text.substr(colon + 1));
    }
    return std::string();
}

}  // namespace

// Falls back to a path relative to the working directory when no user directory is known, so the
// result is never empty.
std::string UserConfigDirectory() {
    const std::string dir = UserConfigDir();
    return dir.empty() ? std::string(".config/vantrel") : dir;
}

std::string UserDataDirectory() {
    const std::string dir = UserDataDir();
    return dir.empty() ? std::string(".local/share/vantrel") : dir;
}

std::string ListsConfigPath() { return UserConfigDirectory() + "/lists.conf"; }
std::string MyRulesPath() { return UserConfigDirectory() + "/my-rules.txt"; }
std::string ListsDirectory() { return UserDataDirectory() + "/lists"; }

// Finds the lists installed next to the program: "/usr/bin/vantrel" gives
// "/usr/share/vantrel/lists". Empty when the program does not lie in a directory named bin, when
// its path cannot be read, and on Windows.
std::string ShippedListsDirectory() {
#if defined(_WIN32)
    return std::string();
#else
    char exe[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return std::string();
    std::string dir(exe, static_cast<size_t>(n));
    dir = dir.substr(0, dir.find_last_of('/'));
    if (dir.size() < 4 || dir.compare(dir.size() - 4, 4, "/bin") != 0) return std::string();
    return dir.substr(0, dir.size() - 4) + "/share/vantrel/lists";
#endif
}

bool ListSubscription::IsUrl() const { return Lower(source.substr(0, 8)) == "https://"; }

std::vector<ListSubscription> DefaultSubscriptions() {
    return {{"easylist", kDefaultRulesUrl}, {"easyprivacy", "https://easylist.to/easylist/easyprivacy.txt"}};
}

// With no slash and no leading dot a name cannot be ".." or lead to another directory, and with no
// blank it stays a single field in the subscriptions file.
bool ValidListName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameLength || name[0] == '.') return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_')) return false;
    return true;
}

// Any bad line fails the whole read and leaves *lists empty, so callers never see part of a
// configuration.
bool ReadSubscriptions(const std::string& path, std::vector<ListSubscription>* lists, std::string* error) {
    lists->clear();
    std::ifstream in(path, std::ios::binary);
    // The defaults stand in for a file that cannot be opened. A file that opens but has no entries
    // gives an empty list, so removing every subscription lasts.
    if (!in) {
        *lists = DefaultSubscriptions();
        return true;
    }
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        size_t space = line.find_first_of(" \t");
        ListSubscription entry;
        entry.name = line.substr(0, space);
        // The source is the whole rest of the line, so a path may contain spaces: "mine
        // /home/me/my lists/a.txt" works. A line with a name alone gets an empty source and is
        // refused.
        entry.source = space == std::string::npos ? std::string() : Trim(line.substr(space));
        const bool sourceOk = entry.IsUrl() || (!entry.source.empty() && entry.source[0] == '/');
        if (!ValidListName(entry.name) || !sourceOk || entry.source.find_first_of("\t") != std::string::npos) {
            *error = path + ":" + std::to_string(number) +
                     ": expected \"NAME SOURCE\" (a name of a-z, 0-9, '.', '-', '_'; an https:// URL or an absolute path)";
            lists->clear();
            return false;
        }
        for (const ListSubscription& other : *lists)
            if (other.name == entry.name) {
                *error = path + ":" + std::to_string(number) + ": the list " + entry.name + " is named twice";
                lists->clear();
                return false;
            }
        lists->push_back(entry);
    }
    // getline stops in the same way at the end and on a read error; without this test a half-read
    // file would pass as complete.
    if (in.bad()) {
        *error = "cannot read " + path;
        lists->clear();
        return false;
    }
    return true;
}

// Writes what ReadSubscriptions reads, which skips the two "#" lines. Entries are written
// unchecked, so names and sources must already be valid.
std::string SubscriptionsText(const std::vector<ListSubscription>& lists) {
    std::string out =
        "# vantrel filter lists: NAME SOURCE (an https:// URL or a file's absolute path), one a line.\n"
        "# 'vantrel rules add' and 'vantrel rules remove' edit this file; your own rules go in my-rules.txt.\n";
    for (const ListSubscription& l : lists) out += l.name + " " + l.source + "\n";
    return out;
}

std::string ListNameFor(const std::string& source, const std::vector<ListSubscription>& lists) {
    std::string piece = source;
    size_t cut = piece.find_first_of("?#", Lower(piece.substr(0, 8)) == "https://" ? 8 : 0);
    if (cut != std::string::npos) piece.erase(cut);
    while (!piece.empty() && piece.back() == '/') piece.pop_back();
    piece = piece.substr(piece.find_last_of('/') + 1);
    size_t dot = piece.rfind('.');
    // A dot in first place is not an extension; cutting there would leave nothing.
    if (dot != std::string::npos && dot > 0) piece.erase(dot);
    std::string base;
    for (char c : Lower(piece)) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        base += keep ? c : '-';
        // Stopping at 60 of the 64 characters leaves room for a suffix from "-2" to "-999".
        if (base.size() >= kMaxNameLength - 4) break;
    }
    while (!base.empty() && base[0] == '.') base.erase(0, 1);
    if (base.empty()) base = "list";
    auto taken = [&](const std::string& name) {
        for (const ListSubscription& l : lists)
            if (l.name == name) return true;
        // Reserved although no subscription has it, as MyRulesPath uses that name for the user's
        // own rules.
        return name == "my-rules";
    };
    std::string name = base;
    for (int n = 2; taken(name); ++n) name = base + "-" + std::to_string(n);
    return name;
}

// Tolerant on purpose of use: a file that cannot be opened gives a fresh ListState, lines without
// a space and unknown keys are skipped, and a number that does not parse becomes 0.
ListState ReadListState(const std::string& path) {
    ListState s;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only the first space separates, because values such as an HTTP date contain spaces
        // themselves.
        size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string key = line.substr(0, space), value = line.substr(space + 1);
        auto number = [&]() -> int64_t { return std::strtoll(value.c_str(), nullptr, 10); };
        if (key == "etag") s.etag = value;
        else if (key == "last-modified") s.lastModified = value;
        else if (key == "version") s.version = value;
        else if (key == "checked") s.checked = number();
        else if (key == "changed") s.changed = number();
        else if (key == "due") s.due = number();
        else if (key == "rules") s.rules = static_cast<size_t>(number());
        else if (key == "patterns") s.patterns = static_cast<size_t>(number());
    }
    return s;
}

std::string ListStateText(const ListState& s) {
    // One line each; a value with a line break (a hostile server's ETag) would forge the next key.
    auto clean = [](std::string v) {
        for (char& c : v)
            if (c == '\r' || c == '\n') c = ' ';
        return v;
    };
    std::string out;
    if (!s.etag.empty()) out += "etag " + clean(s.etag) + "\n";
    if (!s.lastModified.empty()) out += "last-modified " + clean(s.lastModified) + "\n";
    if (!s.version.empty()) out += "version " + clean(s.version) + "\n";
    out += "checked " + std::to_string(s.checked) + "\n";
    out += "changed " + std::to_string(s.changed) + "\n";
    out += "due " + std::to_string(s.due) + "\n";
    out += "rules " + std::to_string(s.rules) + "\n";
    out += "patterns " + std::to_string(s.patterns) + "\n";
    return out;
}

// Answers seconds, or 0 when the line is absent or not understood. "4 days (update frequency)"
// gives 4 * 86400 = 345600. The result is not yet clamped; NextDue does that.
int64_t ListExpiresLine(const std::string& listText) {
    std::string value = Lower(HeaderValue(listText, "Expires"));
    char* end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    // The upper bound also catches numbers too large for strtol, which come back as the largest
    // long.
    if (end == value.c_str() || n <= 0 || n > 10000) return 0;
    std::string unit = Trim(end);
    // Comparing only the beginning accepts singular, plural and any remark after the unit. A
    // number without a unit gives 0.
    if (unit.compare(0, 4, "hour") == 0) return static_cast<int64_t>(n) * kHour;
    if (unit.compare(0, 3, "day") == 0) return static_cast<int64_t>(n) * kDay;
    return 0;
}

// Accepts the one form "Fri, 02 Jan 1970 01:00:00 GMT", which gives 86400 + 3600 = 90000. The
// weekday is read but not checked against the date, and *seconds is written only on success.
bool ParseHttpDate(const std::string& text, int64_t* seconds) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char weekday[4] = {}, month[4] = {}, zone[4] = {};
    // used receives the count of characters read from %n, which sscanf leaves out of its result of
    // 8. Comparing it with the trimmed length refuses text after the zone.
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
    if (std::sscanf(text.c_str(), "%3s, %d %3s %d %d:%d:%d %3s%n", weekday, &day, month, &year, &hour, &minute, &second,
                    zone, &used) != 8 ||
        static_cast<size_t>(used) != Trim(text).size() || std::strcmp(zone, "GMT") != 0)
        return false;
    unsigned m = 0;
    for (unsigned i = 0; i < 12; ++i)
        if (std::strcmp(month, kMonths[i]) == 0) m = i + 1;
    // A second of 60 is let through for leap seconds.
    if (m == 0 || day < 1 || day > 31 || year < 1970 || year > 9999 || hour > 23 || minute > 59 || second > 60 ||
        hour < 0 || minute < 0 || second < 0)
        return false;
    *seconds = DaysFromCivil(year, m, static_cast<unsigned>(day)) * kDay + hour * kHour + minute * 60 + second;
    return true;
}

// The list's own Expires line comes first, then the HTTP headers, then one day.
int64_t NextDue(int64_t now, const std::string& listText, const std::string& expiresHeader,
                const std::string& dateHeader) {
    int64_t wait = ListExpiresLine(listText);
    int64_t expires = 0, date = 0;
    if (wait == 0 && ParseHttpDate(expiresHeader, &expires)) {
        if (!ParseHttpDate(dateHeader, &date)) date = now;
        // Both dates come from the server's clock, so their difference holds even when the local
        // clock is wrong. An Expires 300 seconds after Date gives 300, which Clamp raises to an
        // hour; one in the past gives a negative wait and also ends at an hour.
        wait = expires - date;
    }
    if (wait == 0) wait = kDay;
    return now + Clamp(wait);
}

std::string ListVersion(const std::string& listText) {
    std::string v = HeaderValue(listText, "Version");
    if (v.empty()) v = HeaderValue(listText, "Last modified");
    // An unstamped build placeholder ("%timestamp%") says nothing.
    if (!v.empty() && v[0] == '%') v.clear();
    return v.size() > 100 ? v.substr(0, 100) : v;
}

// Zero or less means the event has not happened. Seconds are dropped, so 90000 gives "1970-01-02
// 01:00 UTC".
std::string FormatTime(int64_t seconds) {
    if (seconds <= 0) return "never";
    int64_t days = seconds / kDay, rest = seconds % kDay;
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, &y, &m, &d);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld UTC", static_cast<long long>(y), m, d,
                  static_cast<long long>(rest / kHour), static_cast<long long>((rest % kHour) / 60));
    return buf;
}

}  // namespace host
}  // namespace vantrel
