// Converting Adblock Plus filter lists into registry text: what each kind of rule becomes, where it
// goes, why the rest is dropped, and which texts are refused as no list at all.
#include <gtest/gtest.h>

#include <string>

#include "easylist_import.h"

using namespace vantrel::host;

namespace {

const char* const kHeader = "[Adblock Plus 2.0]\n";

ImportResult Convert(const std::string& rules) { return ConvertFilterList(kHeader + rules + "\n"); }

std::string Listing(const ImportResult& r) {
    std::string out;
    for (const ImportedSite& s : r.sites) {
        out += s.name + ":";
        for (const ImportedPattern& p : s.patterns) out += (p.block ? " +" : " -") + p.Name();
        out += "\n";
    }
    return out;
}

TEST(EasyListImport, TranslatesEachKeptRuleKind) {
    // Each rule alone; the listing shows every site's patterns in stored order, + block, - allow.
    struct Case {
        const char* rules;
        const char* listing;
    } cases[] = {
        {"||ad.gt^", "(Defaults): +://ad.gt/ +.ad.gt/\n"},
        {"||Ads.Example.COM/Banner/", "(Defaults): +://ads.example.com/banner/ +.ads.example.com/banner/\n"},
        {"||adserver.", "(Defaults): +://adserver. +.adserver.\n"},
        {"|https://track.test^", "(Defaults): +://track.test/ +.track.test/\n"},
        {"|http://track.test/px", "(Defaults): +://track.test/px +.track.test/px\n"},
        {"://cdn.adnet.test/", "(Defaults): +://cdn.adnet.test/ +.cdn.adnet.test/\n"},
        {"https://cdn.adnet.test^", "(Defaults): +://cdn.adnet.test/ +.cdn.adnet.test/\n"},
        // The start of a host without its end: only a page's absolute URLs show where a host starts.
        {"://ads.", "(Defaults): +://ads.\n"},
        {"/adframe.", "(Defaults): +/adframe.\n"},
        {"*/promo/*", "(Defaults): +/promo/\n"},
        {"-ad-banner.gif|", "(Defaults): +-ad-banner.gif\n"},
        // Types and party become the pattern's limits, written after it.
        {"||ads.test^$third-party", "(Defaults): +://ads.test/ $third-party +.ads.test/ $third-party\n"},
        {"||ads.test^$script,image", "(Defaults): +://ads.test/ $image,script +.ads.test/ $image,script\n"},
        {"/api/ad.$script,3p", "(Defaults): +/api/ad. $script,third-party\n"},
        {"/api/ad.$Frame,CSS,xhr,beacon,font,media,other,object-subrequest",
         "(Defaults): +/api/ad. $~image,~script\n"},
        {"/ad-server.$~xmlhttprequest,~third-party", "(Defaults): +/ad-server. $~xmlhttprequest,first-party\n"},
        {"/ad-server.$~script,~1p", "(Defaults): +/ad-server. $~script,third-party\n"},
        {"/ad-server.$script,websocket", "(Defaults): +/ad-server. $script\n"},
        {"/ad-server.$~websocket", "(Defaults): +/ad-server. $~document\n"},
        {"@@/ad-server.$stylesheet,domain=a.test", "(Defaults):\na.test: -/ad-server. $stylesheet\n"},
        // The same pattern under other limits is another entry; ~domain's allow entry keeps them.
        {"/ad-server.$script\n/ad-server.$image\n/ad-server.$script",
         "(Defaults): +/ad-server. $script +/ad-server. $image\n"},
        {"/ad-server.$ping,domain=~a.test", "(Defaults): +/ad-server. $ping\na.test: -/ad-server. $ping\n"},
        // An exception with "*" inside keeps its longest piece of eight or more characters.
        {"@@||ads.test^*/serverComponent.php?$script",
         "(Defaults): -/servercomponent.php? $script\n"},
        {"@@||ads.test/*/ads-config.min.js|", "(Defaults): -/ads-config.min.js\n"},
        {"@@*/a*/long-piece^*x|", "(Defaults): -/long-piece\n"},
        // Exceptions go before every block entry of their list, whatever the list order.
        {"||ads.test^\n@@||ads.test/house/", "(Defaults): -://ads.test/house/ -.ads.test/house/ +://ads.test/ +.ads.test/\n"},
        // $domain= sends the rule to those sites; ~site becomes an allow entry there.
        {"||ads.test^$domain=a.test|b.test", "(Defaults):\na.test: +://ads.test/ +.ads.test/\nb.test: +://ads.test/ +.ads.test/\n"},
        {"||ads.test^$domain=~a.test", "(Defaults): +://ads.test/ +.ads.test/\na.test: -://ads.test/ -.ads.test/\n"},
        {"/promo/*$domain=a.test|~shop.a.test", "(Defaults):\na.test: +/promo/\nshop.a.test: -/promo/\n"},
        {"@@||cdn.test/ads.js$domain=a.test", "(Defaults):\na.test: -://cdn.test/ads.js -.cdn.test/ads.js\n"},
        // A site gets the rules of the sites it belongs to, after its own.
        {"/x-ad/*$domain=a.test\n/y-ad/*$domain=www.a.test", "(Defaults):\na.test: +/x-ad/\nwww.a.test: +/y-ad/ +/x-ad/\n"},
        // A default exception that touches a site's block rule comes first in that site's list.
        {"@@||ads.test/house/\n||ads.test^$domain=a.test",
         "(Defaults): -://ads.test/house/ -.ads.test/house/\n"
         "a.test: -://ads.test/house/ -.ads.test/house/ +://ads.test/ +.ads.test/\n"},
        // Whole-page exceptions: the empty pattern allows everything, for the site and below it.
        {"@@||kind.test^$document\n/ad-$domain=kind.test\n/ad-$domain=www.kind.test",
         "(Defaults):\nkind.test: -\nwww.kind.test: -\n"},
        // Not the whole site: what is left is an exception for its other types.
        {"@@||cdn.test/frame.html$document,subdocument",
         "(Defaults): -://cdn.test/frame.html $subdocument -.cdn.test/frame.html $subdocument\n"},
    };
    for (const Case& c : cases) {
        ImportResult r = Convert(c.rules);
        EXPECT_EQ(Listing(r), c.listing) << c.rules << "\n" << ExplainText(r);
        EXPECT_TRUE(r.NotAListReason().empty()) << c.rules;
    }
}

TEST(EasyListImport, DropsWhatThePatternsCannotSayAndCountsItByReason) {
    struct Case {
        std::string rule;
        const char* reason;
    } cases[] = {
        {"example.com##.ad-box", "element hiding"},
        {"example.com#@#.ad-box", "element hiding"},
        {"example.com#?#div:-abp-has(.ad)", "element hiding"},
        {"/banner\\d+\\.gif/", "regular expression"},
        {"/banner[0-9]/$image", "regular expression"},
        {"/ad*.gif", "wildcard"},
        {"||ads.test^*.js", "wildcard"},
        {"@@||ads.test^*/code/$script", "wildcard"},     // no piece long enough
        {"@@||long-host.example^*/x", "wildcard"},       // the host's piece would allow all of it
        {"@@/a*/x^y-long-piece", "wildcard"},            // a separator inside
        {"/adserver^", "separator ^"},
        {"ad|server", "anchor | inside"},
        {"|javascript:", "start anchor"},
        {"wss://ws.ads.test^", "web socket"},
        {"http://ads.", "whole host name"},
        {"||ad^", "shorter than 4"},
        {"-ad", "shorter than 4"},
        {"||^", "separator ^"},
        {"||ads.test^$third-party,~third-party", "both third-party and first-party"},
        {"||ads.test^$popup", "option popup"},
        {"||ads.test^$match-case", "option match-case"},
        {"||ads.test^$csp=script-src 'none'", "not a rule"},
        {"||ads.test^$csp=script-src", "option csp"},
        {"||ads.test^$redirect=noopjs", "option redirect"},
        {"||ads.test^$removeparam=utm", "option removeparam"},
        {"||ads.test^$websocket", "only types the host never asks about"},
        {"||ads.test^$image,~image", "every type negated"},
        {"/" + std::string(252, 'a') + "$script", "longer than 259"},  // with its limits
        {"||ads.test^$document", "option document on a block rule"},
        {"@@||ads.test^$elemhide", "option elemhide"},
        {"@@||ads.test^$generichide", "option generichide"},
        {"@@||a.test^$document,domain=b.test", "document exception limited"},
        {"||ads.test^$domain=google.*", "without a site the module can name"},
        {"||ads.test^$domain=~google.*", "excluded domain the module cannot name"},
        {"@@/house/*$domain=a.test|~b.a.test", "exception with sites excluded"},
        {"ad server banner", "not a rule"},
        {"||ads.test/a\tb", "byte the registry text cannot carry"},
    };
    for (const Case& c : cases) {
        ImportResult r = Convert(c.rule);
        EXPECT_EQ(r.PatternCount(), 0u) << c.rule << "\n" << Listing(r);
        ASSERT_EQ(r.droppedRules.size(), 1u) << c.rule;
        EXPECT_NE(r.droppedRules[0].reason.find(c.reason), std::string::npos)
            << c.rule << ": " << r.droppedRules[0].reason;
        EXPECT_EQ(r.droppedRules[0].line, 2u);
        EXPECT_EQ(r.dropped.at(r.droppedRules[0].reason), 1u);
        EXPECT_NE(ExplainText(r).find("line 2: " + r.droppedRules[0].reason + ": "), std::string::npos);
    }
    // A later copy adds nothing and counts as a duplicate; a longest pattern fits, one more does not.
    ImportResult dup = Convert("||a.test^\n||A.test^\n" + std::string(kMaxPatternLength, 'b') + "\n" +
                               std::string(kMaxPatternLength + 1, 'c'));
    EXPECT_EQ(dup.PatternCount(), 3u);
    EXPECT_EQ(dup.dropped.at("duplicate"), 1u);
    EXPECT_EQ(dup.dropped.at("longer than 259 characters"), 1u);
    EXPECT_NE(SummaryText(dup).find("imported 3 patterns (3 block, 0 allow) in 1 sites from 2 rules; dropped 2"),
              std::string::npos)
        << SummaryText(dup);
}

// Registry text carries printable ASCII only; anything else would be cut or changed on the way
// back through the settings module, so such a rule is dropped under its own reason.
TEST(EasyListImport, DropsRulesWithBytesTheRegistryTextCannotCarry) {
    const std::string bad[] = {std::string("||ad\0.example^", 14), "||ad\r.example^", "/ad\x7f" "banner",
                               "||r\xC3\xA9klam.example^", "/ad\x01x/"};
    for (const std::string& rule : bad) {
        ImportResult r = Convert("||good.example^\n" + rule + "\n");
        ASSERT_EQ(r.PatternCount(), 2u) << Listing(r);
        EXPECT_EQ(r.sites[0].patterns[0].pattern, "://good.example/");
        EXPECT_EQ(r.dropped.at("byte the registry text cannot carry (control or non-ASCII)"), 1u);
        std::string text = RegistryText(r);
        for (char ch : text)
            EXPECT_TRUE(ch == '\r' || ch == '\n' || StorableText(std::string(1, ch))) << int(ch);
    }
    EXPECT_TRUE(StorableText("||ok.example^$third-party"));
    EXPECT_FALSE(StorableText(std::string("a\0b", 3)));
}

TEST(EasyListImport, RefusesTextsThatAreNoFilterList) {
    struct Case {
        std::string text;
        bool list;
    } cases[] = {
        {"<!DOCTYPE html>\n<html><body>\n<a href=\"/x\">link</a>\n</body></html>\n", false},
        {"\xEF\xBB\xBF  <?xml version=\"1.0\"?>\n<rules/>\n", false},
        {"Dear user,\nthis is a letter with words.\nthanks\n", false},
        {"", false},
        {std::string("\x7f" "ELF\x02\x01\x01\0\0\0\n\x03\0>\0\x01\0\0\0\n\xff\xfe\x01\n", 22), false},
        {"[Adblock Plus 2.0]\n||ads.test^\n", true},
        {"! Title: mine\nexample.com##.ad\n", true},
        {"||ads.test^\n/banner/\nsome words here\n", true},  // no header, but mostly rules
    };
    for (const Case& c : cases) {
        ImportResult r = ConvertFilterList(c.text);
        EXPECT_EQ(r.NotAListReason().empty(), c.list) << c.text << ": " << r.NotAListReason();
    }
}

TEST(EasyListImport, WritesRegistryTextWithEscapedNames) {
    std::string text = RegistryText({{"a\\b\"c", true}, {"ok.test", false}}, "news.test");
    EXPECT_EQ(text,
              "Windows Registry Editor Version 5.00\r\n\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites\\news.test"
              "\\Ads\\Patterns]\r\n"
              "\"a\\\\b\\\"c\"=dword:00000001\r\n"
              "\"ok.test\"=dword:00000000\r\n\r\n");
    std::string all = RegistryText(Convert("||x.test^\n||y.test^$domain=a.test"));
    EXPECT_NE(all.find("\\(Defaults)\\Ads\\Patterns]\r\n\"://x.test/\"=dword:00000001\r\n\".x.test/\"=dword:00000001\r\n\r\n"
                       "[HKEY_LOCAL_MACHINE\\Software\\Quorvane\\Settings\\Tessmar\\kvProxy\\Protocols\\HTTP\\Sites"
                       "\\(Defaults)\\Ads\\Sizes]\r\n\"468X60\"=dword:00000001\r\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("\\Sites\\a.test\\Ads\\Patterns]\r\n\"://y.test/\"=dword:00000001\r\n"), std::string::npos) << all;
}

}  // namespace
