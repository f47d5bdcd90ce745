#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "linear_match_oracle.h"
#include "pattern_generator.h"
#include "rules/pattern_index.h"
#include "rules/pattern_list.h"

namespace vantrel {
namespace {

std::vector<AdPattern> Patterns(std::initializer_list<const char*> texts) {
    std::vector<AdPattern> patterns;
    for (const char* t : texts) patterns.push_back(AdPattern{true, t});
    return patterns;
}

size_t InSubject(const CPatternIndex& index, const std::string& s) { return index.FindInSubject(s.data(), s.size()); }
size_t Prefix(const CPatternIndex& index, const std::string& s) { return index.FindPrefix(s.data(), s.size()); }

TEST(PatternIndex, WithoutPatternsNothingMatches) {
    CPatternIndex unbuilt;
    EXPECT_EQ(InSubject(unbuilt, "abc"), CPatternIndex::NONE);
    EXPECT_EQ(Prefix(unbuilt, ""), CPatternIndex::NONE);
    CPatternIndex empty;
    empty.Build(std::vector<AdPattern>{});
    EXPECT_EQ(InSubject(empty, ""), CPatternIndex::NONE);
    EXPECT_EQ(Prefix(empty, "abc"), CPatternIndex::NONE);
}

TEST(PatternIndex, AnswersTheLowestStoredPosition) {
    CPatternIndex index;
    index.Build(Patterns({"banner", "ad", "/ads/", "ner", "ad"}));
    EXPECT_EQ(InSubject(index, "x.com/ADS/top"), 1u);     // "ad" before "/ads/", found folded
    EXPECT_EQ(InSubject(index, "x.com/BANNER.gif"), 0u);  // "banner" before the "ner" inside it
    EXPECT_EQ(InSubject(index, "cornered"), 3u);
    EXPECT_EQ(InSubject(index, "x.com/a"), CPatternIndex::NONE);
    EXPECT_EQ(InSubject(index, "a"), CPatternIndex::NONE);     // shorter than every pattern
    EXPECT_EQ(InSubject(index, "xxxa" "d"), 1u);               // ends at the last byte
    EXPECT_EQ(Prefix(index, "/Ads/x"), 2u);                    // "ad" is inside, not at the start
    EXPECT_EQ(Prefix(index, "AD"), 1u);
    EXPECT_EQ(Prefix(index, "xad"), CPatternIndex::NONE);
    EXPECT_EQ(Prefix(index, "banne"), CPatternIndex::NONE);    // text shorter than the pattern
}

TEST(PatternIndex, EmptyPatternMatchesEverythingFromItsPosition) {
    CPatternIndex index;
    index.Build(Patterns({"zz", "ab", "", "a"}));
    EXPECT_EQ(InSubject(index, ""), 2u);
    EXPECT_EQ(InSubject(index, "xAbx"), 1u);
    EXPECT_EQ(InSubject(index, "xax"), 2u);  // "a" comes after the empty pattern
    EXPECT_EQ(Prefix(index, ""), 2u);
    EXPECT_EQ(Prefix(index, "zZ"), 0u);
    EXPECT_EQ(Prefix(index, "q"), 2u);
}

// Many patterns built around "zabc" and "bcdy" make "abcd" the rarest piece of both "zabcd" and
// "abcdy": the first is turned down at a window where only the second matches.
TEST(PatternIndex, PatternsThatShareTheirRarestPiece) {
    std::vector<AdPattern> patterns = Patterns({"zabcd", "abcdy"});
    for (int i = 0; i < 40; ++i) {
        patterns.push_back(AdPattern{true, "zabc" + std::to_string(i)});
        patterns.push_back(AdPattern{true, std::to_string(i) + "bcdy"});
    }
    CPatternIndex index;
    index.Build(patterns);
    EXPECT_EQ(InSubject(index, "xabcdy"), 1u);
    EXPECT_EQ(InSubject(index, "xzabcdy"), 0u);
    EXPECT_EQ(InSubject(index, "xabcdx"), CPatternIndex::NONE);
}

TEST(PatternIndex, HighBytesAndZeroBytes) {
    CPatternIndex index;
    index.Build(Patterns({"\xc3\xa9t\xc3\xa9", "\xff", "x\x80y"}));
    EXPECT_EQ(InSubject(index, "/\xc3\xa9T\xc3\xa9/"), 0u);
    EXPECT_EQ(InSubject(index, "/\xc3\x89t\xc3\x89/"), CPatternIndex::NONE);  // only A to Z fold
    EXPECT_EQ(InSubject(index, std::string("a\0X\x80Y", 5)), 2u);
    EXPECT_EQ(Prefix(index, std::string("X\x80Y\0\xff", 5)), 2u);
    EXPECT_EQ(Prefix(index, std::string("\0\xff", 2)), CPatternIndex::NONE);
}

TEST(PatternIndex, RebuildReplacesThePatterns) {
    CPatternIndex index;
    index.Build(Patterns({"old"}));
    index.Build(Patterns({"new"}));
    EXPECT_EQ(InSubject(index, "old"), CPatternIndex::NONE);
    EXPECT_EQ(InSubject(index, "NEW"), 0u);
    EXPECT_GT(index.MemoryBytes(), 0u);
}

// An index built over a packed list compares with the list's bytes, which it must keep alive once
// the list and its copies are gone (a sanitizer sees a read of freed bytes otherwise); limits
// shared the same way still answer.
TEST(PatternIndex, OverAListOutlivesTheList) {
    CPatternIndex index;
    {
        const CPatternList list({{true, "/banner/ads/"}, {true, "ad"}, {true, "://track.", OPTIONS_THIRD_PARTY},
                                 {false, "://track.example/ok"}});
        index.Build(list);
    }
    const std::string subject = "HTTP://Track.Example/ok";
    EXPECT_EQ(index.FindInSubject(subject.data(), subject.size()), 2u);
    EXPECT_EQ(index.FindInSubject(subject.data(), subject.size(), WantFor(REQUEST_KIND_IMAGE, false)), 3u);
    EXPECT_EQ(InSubject(index, "x/Banner/Ads/x"), 0u);
    const std::string text = "://track.example/ok";
    EXPECT_EQ(index.FindPrefix(text.data(), text.size()), 2u);
    EXPECT_EQ(index.FindPrefix(text.data(), text.size(), WantFor(REQUEST_KIND_IMAGE, false)), 3u);
}

// The linear scan and the index on one pattern list over many subjects, with its tables and, for
// a few patterns, tried one by one.
void ExpectSameAnswers(const std::vector<AdPattern>& patterns, const std::vector<std::string>& subjects) {
    for (size_t fewPatterns : {size_t(0), CPatternIndex::FEW_PATTERNS}) {
        CPatternIndex index;
        index.Build(CPatternList(patterns), fewPatterns);
        for (const std::string& s : subjects) {
            // The index gets a copy without a terminator, so that a sanitizer sees any read past the end.
            const std::unique_ptr<char[]> exact(new char[s.size()]);
            std::memcpy(exact.get(), s.data(), s.size());
            ASSERT_EQ(index.FindInSubject(exact.get(), s.size()), oracle::FirstInSubject(patterns, s.c_str(), s.size()))
                << "subject of " << s.size() << " bytes: " << s.substr(0, 80);
            ASSERT_EQ(index.FindPrefix(exact.get(), s.size()), oracle::FirstPrefixOf(patterns, s.data(), s.size()))
                << "text of " << s.size() << " bytes: " << s.substr(0, 80);
        }
    }
}

TEST(PatternIndexDifferential, OverlappingGeneratedSets) {
    const size_t counts[] = {1, 4, 30, 300, 2000};
    uint64_t seed = 1;
    for (size_t count : counts) {
        for (bool withEmpty : {false, true}) {
            gen::Random rng(seed++);
            const std::vector<AdPattern> patterns = gen::TrickyPatterns(rng, count, withEmpty);
            std::vector<std::string> subjects;
            for (int i = 0; i < 1500; ++i) subjects.push_back(gen::TrickySubject(rng, patterns, i % 10 ? 40 : 600));
            for (int i = 0; i < 3; ++i) subjects.push_back(gen::TrickySubject(rng, patterns, 20000));
            SCOPED_TRACE("patterns: " + std::to_string(count) + (withEmpty ? " with empty ones" : ""));
            ExpectSameAnswers(patterns, subjects);
        }
    }
}

// Every byte value in patterns and subjects: many children per node, deep nodes searched without a
// complete row, and zero bytes in the subjects.
TEST(PatternIndexDifferential, WideAlphabetSets) {
    std::string alphabet;
    for (int b = 1; b < 256; ++b) alphabet += static_cast<char>(b);
    for (uint64_t seed = 100; seed < 103; ++seed) {
        gen::Random rng(seed);
        std::vector<AdPattern> patterns;
        for (int i = 0; i < 4000; ++i) {
            std::string p = gen::RandomText(rng, alphabet.substr(0, 1 + rng.Below(255)), 1 + rng.Below(5));
            ToLowerAscii(p);
            if (!p.empty()) patterns.push_back(AdPattern{rng.OneIn(2), p});
        }
        std::vector<std::string> subjects;
        const std::string withZero = alphabet + '\0' + "ABCXYZ";
        for (int i = 0; i < 1500; ++i) {
            std::string s = gen::RandomText(rng, withZero, 24);
            if (rng.OneIn(2)) s.insert(rng.Below(s.size() + 1), patterns[rng.Below(patterns.size())].pattern);
            subjects.push_back(s);
        }
        SCOPED_TRACE("seed " + std::to_string(seed));
        ExpectSameAnswers(patterns, subjects);
    }
}

// Long patterns whose only rare piece lies far into them, and patterns longer than the store ever
// keeps (over a thousand bytes), which the index must still find; subjects hold them whole, cut
// short or with one byte changed.
TEST(PatternIndexDifferential, LongPatternsAndFarAnchors) {
    gen::Random rng(31);
    std::vector<AdPattern> patterns;
    const size_t lengths[] = {250, 300, 700, 1022, 1023, 1024, 1100, 1600};
    for (size_t length : lengths) {
        for (int i = 0; i < 3; ++i) {
            // A filler that every pattern shares, then a distinct tail.
            std::string p(length - 8, i == 2 ? 'b' : 'a');
            p += "#" + std::to_string(length) + "-" + std::to_string(i);
            p.resize(length, 'z');
            patterns.push_back(AdPattern{rng.OneIn(2), p});
        }
    }
    patterns.push_back(AdPattern{true, "aaaa#3"});
    std::vector<std::string> subjects;
    for (int i = 0; i < 400; ++i) {
        std::string s = gen::RandomText(rng, "abAB#-0123456789z", 20);
        const std::string& p = patterns[rng.Below(patterns.size())].pattern;
        std::string piece = p;
        switch (rng.Below(4)) {
            case 0:
                piece.resize(p.size() - 1 - rng.Below(8));
                break;
            case 1:
                piece[rng.Below(piece.size())] ^= 0x01;
                break;
            default:
                break;
        }
        if (rng.OneIn(2)) {
            for (char& c : piece) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
        }
        s.insert(rng.Below(s.size() + 1), piece);
        subjects.push_back(s);
    }
    ExpectSameAnswers(patterns, subjects);
}

// The walk tests every other window and keys long patterns also from their second byte, anchored
// ones at two pieces: each length around those keys, at every offset of a subject (across the
// 64-window runs, up to the last byte), with and without a four-byte pattern, which makes the walk
// test every window.
TEST(PatternIndexDifferential, EveryOffsetOfTheWindowWalk) {
    const std::vector<std::string> texts = {"qwertyuiop", "asdfghjkl", "zxcvbnmq", "plokijuh", "mnbvc", "lkjhg", "poiu"};
    for (bool withFour : {false, true}) {
        std::vector<AdPattern> patterns;
        for (const std::string& t : texts) {
            if (t.size() > 4 || withFour) patterns.push_back(AdPattern{true, t});
        }
        std::vector<std::string> subjects;
        for (const std::string& t : texts) {
            for (size_t offset = 0; offset < 80; ++offset) {
                std::string s(offset, '.');
                s += t;
                subjects.push_back(s);
                subjects.push_back(s + "..");
                // The same at the end but for its last byte, and upper case.
                subjects.push_back(s.substr(0, s.size() - 1));
                for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
                subjects.push_back(s + std::string(offset % 7, '/'));
            }
        }
        SCOPED_TRACE(withFour ? "with a four-byte pattern" : "without a four-byte pattern");
        ExpectSameAnswers(patterns, subjects);
    }
}

// A lead prepared for the first bytes that subjects share (a page's host) leaves every answer that
// of the whole subject: for each kind of window walk (with four-byte patterns, with both tables,
// long patterns only, anchored ones only), leads of every length to past the first run of windows,
// patterns across the lead's end, and leads that must be passed over (another index's, or longer
// than the subject).
TEST(PatternIndexDifferential, LeadAnswersAsTheWholeSubject) {
    gen::Random rng(77);
    const std::vector<AdPattern> all = gen::TrickyPatterns(rng, 400, false);
    auto within = [&](size_t shortest, size_t longest, size_t except) {
        std::vector<AdPattern> kept;
        for (const AdPattern& p : all) {
            if (p.pattern.size() >= shortest && p.pattern.size() <= longest && p.pattern.size() != except)
                kept.push_back(p);
        }
        return kept;
    };
    const std::vector<std::vector<AdPattern>> sets = {all, within(1, 1000, 4), within(8, 1000, 0), within(5, 7, 0)};
    auto folded = [](const std::string& s) {
        std::vector<char> f(s.size() + CPatternIndex::SUBJECT_PADDING);
        CPatternIndex::FoldSubject(s.data(), s.size(), f.data());
        return f;
    };
    for (size_t k = 0; k < sets.size(); ++k) {
        const std::vector<AdPattern>& patterns = sets[k];
        ASSERT_GT(patterns.size(), CPatternIndex::FEW_PATTERNS) << k;
        CPatternIndex index, other;
        index.Build(CPatternList(patterns));
        other.Build(CPatternList(sets[(k + 1) % sets.size()]));
        for (size_t leadLength = 0; leadLength <= 90; ++leadLength) {
            // The lead ends with the head of a pattern that some subjects finish.
            const std::string& crossing = patterns[rng.Below(patterns.size())].pattern;
            const size_t head = std::min(leadLength, rng.Below(crossing.size()));
            std::string lead;
            while (lead.size() < leadLength - head) lead += gen::TrickySubject(rng, patterns, 40);
            lead.resize(leadLength - head);
            lead += crossing.substr(0, head);
            const std::vector<char> foldedLead = folded(lead);
            CPatternIndex::Lead prepared, foreign;
            index.PrepareLead(foldedLead.data(), leadLength, &prepared);
            other.PrepareLead(foldedLead.data(), leadLength, &foreign);
            for (int i = 0; i < 12; ++i) {
                std::string s = lead;
                if (i % 3 == 0) s += crossing.substr(head);
                s += gen::TrickySubject(rng, patterns, 60);
                const std::vector<char> f = folded(s);
                const size_t expected = oracle::FirstInSubject(patterns, s.c_str(), s.size());
                ASSERT_EQ(index.FindInFolded(f.data(), s.size(), WANT_EVERY_PATTERN, &prepared), expected)
                    << k << ": lead " << leadLength << ", subject " << s;
                ASSERT_EQ(index.FindInFolded(f.data(), s.size(), WANT_EVERY_PATTERN, &foreign), expected) << k;
            }
            const std::string shorter = lead.substr(0, leadLength / 2);
            const std::vector<char> f = folded(shorter);
            ASSERT_EQ(index.FindInFolded(f.data(), shorter.size(), WANT_EVERY_PATTERN, &prepared),
                      oracle::FirstInSubject(patterns, shorter.c_str(), shorter.size()))
                << k << ": lead " << leadLength;
        }
    }
}

// NextPrefix against FindPrefix at every position, over patterns whose lengths lie on each side of
// the start filter's key lengths (four, eight, sixteen bytes) and share their first bytes, in
// texts that hold them whole, cut short, with one byte changed, or running into the text's end.
// The padding after the folded text is not zero, as the contract allows.
TEST(PatternIndexDifferential, NextPrefixAgreesWithFindPrefixAtEveryPosition) {
    const size_t lengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 40};
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        gen::Random rng(seed);
        // Few letters, so that patterns share their starts and texts meet them often.
        const std::string letters = seed % 2 ? "ab." : "abcd/-";
        std::vector<AdPattern> patterns;
        for (size_t i = 0, count = 1 + rng.Below(seed < 5 ? 6 : 300); i < count; ++i) {
            const size_t length = lengths[rng.Below(seed < 3 ? 13 : 13 - 3 * (seed % 2))];
            patterns.push_back(AdPattern{rng.OneIn(3), gen::RandomText(rng, letters, length)});
            patterns.back().pattern.resize(length, 'a');
        }
        // Even seeds keep the tables for small sets too, odd ones try a few patterns one by one.
        CPatternIndex index;
        index.Build(CPatternList(patterns), seed % 2 == 0 ? 0 : CPatternIndex::FEW_PATTERNS);
        for (int t = 0; t < 200; ++t) {
            std::string text = gen::RandomText(rng, letters + "AB", rng.Below(30));
            for (size_t k = 0, pieces = rng.Below(6); k < pieces; ++k) {
                std::string piece = patterns[rng.Below(patterns.size())].pattern;
                if (rng.OneIn(3)) piece.resize(rng.Below(piece.size() + 1));
                if (!piece.empty() && rng.OneIn(4)) piece[rng.Below(piece.size())] ^= 0x02;
                if (rng.OneIn(2)) {
                    for (char& c : piece) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
                }
                text += piece + gen::RandomText(rng, letters, rng.Below(3));
            }
            if (rng.OneIn(3) && !text.empty()) text.resize(rng.Below(text.size()));  // cut inside a piece
            std::string folded = text;
            ToLowerAscii(folded);
            folded.append(CPatternIndex::SCAN_PADDING, static_cast<char>(rng.OneIn(2) ? 0xFF : 'a'));
            std::vector<size_t> wanted(text.size(), CPatternIndex::NONE);
            for (size_t p = 0; p < text.size(); ++p) wanted[p] = index.FindPrefix(text.data() + p, text.size() - p);
            std::vector<size_t> got(text.size(), CPatternIndex::NONE);
            for (size_t p = 0; p < text.size(); ++p) {
                size_t match = CPatternIndex::NONE;
                p = index.NextPrefix(folded.data(), text.size(), p, &match);
                if (p >= text.size()) break;
                got[p] = match;
            }
            ASSERT_EQ(got, wanted) << "seed " << seed << ", text \"" << text << "\"";
            // Again with a state carried from call to call, going on from just past each answer or
            // further, inside the run it stopped in or beyond it.
            CPatternIndex::ScanState state;
            for (size_t p = 0; p <= text.size();) {
                size_t expected = p;
                while (expected < text.size() && wanted[expected] == CPatternIndex::NONE) ++expected;
                size_t match = CPatternIndex::NONE;
                const size_t at = index.NextPrefix(folded.data(), text.size(), p, &match, &state);
                ASSERT_EQ(at, expected) << "seed " << seed << ", from " << p << ", text \"" << text << "\"";
                if (at >= text.size()) break;
                ASSERT_EQ(match, wanted[at]) << "seed " << seed << ", at " << at;
                p = at + 1 + (rng.OneIn(3) ? rng.Below(70) : 0);
            }
        }
    }
}

// Host patterns in pairs, "://x" then ".x", whose second shares the first's bytes in the list:
// found only after a ".", at the start of a subject too, whichever structure holds them (with a
// four-byte pattern every one goes to the anchor table as well), and one by one in a small set.
TEST(PatternIndexDifferential, HostPairsAnswerAsTheirTexts) {
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        gen::Random rng(seed);
        std::vector<AdPattern> patterns;
        std::vector<std::string> hosts;
        const size_t pairs = seed % 3 == 0 ? 3 : 60;
        for (size_t i = 0; i < pairs; ++i) {
            std::string host = gen::RandomText(rng, "ab.-/", 3 + rng.Below(24));
            host.resize(std::max<size_t>(host.size(), 3), 'a');
            hosts.push_back(host);
            patterns.push_back(AdPattern{true, "://" + host});
            if (!rng.OneIn(6)) patterns.push_back(AdPattern{rng.OneIn(2), "." + host});
            if (rng.OneIn(8)) patterns.push_back(AdPattern{true, "." + host});  // the same text once more
        }
        if (seed % 2 == 0) patterns.push_back(AdPattern{true, "b.-a"});
        std::vector<std::string> subjects;
        std::string all;
        for (int t = 0; t < 150; ++t) {
            const std::string& host = hosts[rng.Below(hosts.size())];
            const char* before[] = {"", ".", "://", "x.", "/", "a", "HTTP://WWW.", ":/"};
            std::string subject = before[rng.Below(8)] + host;
            if (rng.OneIn(3)) subject.resize(rng.Below(subject.size() + 1));
            if (rng.OneIn(2)) subject += gen::RandomText(rng, "ab.-/", 6);
            subjects.push_back(subject);
            all += subject;
        }
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(patterns.size()) + " patterns");
        ExpectSameAnswers(patterns, subjects);
        // The one-pass scan over all of them, with its tables and one by one.
        std::string folded = all;
        ToLowerAscii(folded);
        folded.append(CPatternIndex::SCAN_PADDING, '\0');
        for (size_t fewPatterns : {size_t(0), CPatternIndex::FEW_PATTERNS}) {
            CPatternIndex index;
            index.Build(CPatternList(patterns), fewPatterns);
            size_t match = 0;
            for (size_t p = 0, at; (at = index.NextPrefix(folded.data(), all.size(), p, &match)) < all.size(); p = at + 1) {
                for (size_t q = p; q < at; ++q)
                    ASSERT_EQ(oracle::FirstPrefixOf(patterns, all.data() + q, all.size() - q), CPatternIndex::NONE) << q;
                ASSERT_EQ(match, oracle::FirstPrefixOf(patterns, all.data() + at, all.size() - at)) << at;
            }
        }
    }
}

TEST(PatternIndexDifferential, LargeUrlLikeSet) {
    const std::vector<AdPattern> patterns = gen::UrlLikePatterns(7, 20000);
    std::vector<std::string> subjects;
    for (const gen::Url& u : gen::UrlLikeRequests(8, 250 / oracle::SAMPLE_THINNING, patterns)) subjects.push_back(u.host + u.path);
    ExpectSameAnswers(patterns, subjects);
}

// The packed list a site keeps gives back each pattern as stored: empty ones, bytes past a zero byte,
// the longest the store allows, and the block flag, in order; AppendTo hands back a prefix of them.
TEST(PatternList, KeepsEveryPatternAsStored) {
    const std::vector<AdPattern> patterns = {{true, ""},
                                             {false, "/ads/"},
                                             {true, std::string("a\0b", 3)},
                                             {true, std::string(259, 'x')},
                                             {false, ""},
                                             {true, "://ads.example/"}};
    const CPatternList list(patterns);
    ASSERT_EQ(list.size(), patterns.size());
    for (size_t i = 0; i < patterns.size(); ++i) {
        EXPECT_EQ(list[i].bBlock, patterns[i].bBlock) << i;
        EXPECT_EQ(list[i].pattern, patterns[i].pattern) << i;
    }
    for (size_t n : {size_t(0), size_t(3), patterns.size(), patterns.size() + 5}) {
        std::vector<AdPattern> copied = {{false, "kept"}};
        list.AppendTo(&copied, n);
        ASSERT_EQ(copied.size(), 1 + std::min(n, patterns.size())) << n;
        EXPECT_EQ(copied[0].pattern, "kept");
        for (size_t i = 1; i < copied.size(); ++i) {
            EXPECT_EQ(copied[i].bBlock, patterns[i - 1].bBlock);
            EXPECT_EQ(copied[i].pattern, patterns[i - 1].pattern);
        }
    }
    const CPatternList copy = list;
    EXPECT_EQ(copy[5].pattern, "://ads.example/");
    EXPECT_TRUE(CPatternList().empty());
}

// ".x" right after "://x" shares the first's bytes; anything else near it is stored whole, and
// every pattern reads back as it was given, through copies too.
TEST(PatternList, HostPairsShareTheirBytes) {
    const std::vector<AdPattern> patterns = {
        {true, "://ads.example/x"},   {false, ".ads.example/x"},                    // a pair
        {true, ".ads.example/x"},                                                // after a pair's second
        {true, "://tracker.example"}, {true, ".tracker.example", OPTIONS_THIRD_PARTY},  // a pair, limited
        {true, "://short.x"},         {true, ".short.x"},                        // too short to pair
        {true, "://ads.example/y"},   {true, ".ads.example/z"},                  // other texts
        {true, "//ads.example/zz"},   {true, ".ads.example/zz"},                 // not "://"
        {true, std::string("://nul\0l.example", 16)}, {true, std::string(".nul\0l.example", 15)},
        {true, "://" + std::string(259, 'h')}, {true, "." + std::string(259, 'h')},  // past 259 bytes
    };
    const CPatternList list(patterns);
    ASSERT_EQ(list.size(), patterns.size());
    const bool shared[] = {false, true, false, false, true, false, false, false, false, false, false, false, false, false, false};
    for (size_t i = 0; i < patterns.size(); ++i) {
        EXPECT_EQ(list[i].pattern, patterns[i].pattern) << i;
        EXPECT_EQ(list[i].pattern.str(), patterns[i].pattern) << i;
        EXPECT_EQ(list[i].pattern.size(), patterns[i].pattern.size()) << i;
        EXPECT_EQ(list[i].bBlock, patterns[i].bBlock) << i;
        EXPECT_EQ(list[i].options, patterns[i].options) << i;
        EXPECT_EQ(list[i].pattern.lead != 0, shared[i]) << i;
    }
    std::vector<AdPattern> back;
    list.AppendTo(&back);
    CPatternList::Builder builder;
    builder.AddFrom(list, list.size());
    const CPatternList again = builder.Finish();
    ASSERT_EQ(back.size(), patterns.size());
    ASSERT_EQ(again.size(), patterns.size());
    for (size_t i = 0; i < patterns.size(); ++i) {
        EXPECT_EQ(back[i].pattern, patterns[i].pattern) << i;
        EXPECT_EQ(again[i].pattern, patterns[i].pattern) << i;
        EXPECT_EQ(again[i].pattern.lead != 0, shared[i]) << i;
    }
    EXPECT_FALSE(list[1].pattern == ".ads.example/");
    EXPECT_FALSE(list[1].pattern == "");
}

// Limits are kept by a byte naming one of a list's distinct values, or by value past 256 of them;
// either way each pattern reads back its own.
TEST(PatternList, KeepsEachPatternsLimits) {
    for (size_t distinct : {size_t(1), size_t(256), size_t(257), size_t(600)}) {
        std::vector<AdPattern> patterns;
        for (size_t i = 0; i < 900; ++i) {
            const PatternOptions options = i % 3 == 0 ? OPTIONS_PLAIN : static_cast<PatternOptions>(1 + (i * 7) % distinct);
            patterns.push_back(AdPattern{true, "/p" + std::to_string(i), options});
        }
        const CPatternList list(patterns);
        const PatternOptionsView view = list.Options();
        ASSERT_TRUE(view);
        EXPECT_EQ(view.codes != nullptr, distinct < 256) << distinct;  // with OPTIONS_PLAIN among them
        for (size_t i = 0; i < patterns.size(); ++i) {
            ASSERT_EQ(list[i].options, patterns[i].options) << distinct << " " << i;
            ASSERT_EQ(view[i], patterns[i].options) << distinct << " " << i;
        }
    }
    EXPECT_FALSE(CPatternList({{true, "/a"}, {false, "/b"}}).Options());
}

}  // namespace
}  // namespace vantrel
