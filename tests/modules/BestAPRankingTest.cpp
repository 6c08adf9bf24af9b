// The best-AP ranking on its own: information elements (short and hostile
// ones included), speed, overlapping channels, class and score, the list text
// and the profile document for hostile network names, SSID texts.
#include "modules/network/BestAP.h"
#include "modules/network/WlanDevice.h"
#include "platform/StringConv.h"
#include "tests/framework/LogCapture.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

using testsupport::LogCapture;

namespace {

// Builds one information element as the id byte, a length byte, then the payload; for example,
// Ie(1, {0x82, 0x0C}) gives {1, 2, 0x82, 0x0C}.
std::vector<uint8_t> Ie(uint8_t id, std::initializer_list<uint8_t> data)
{
    std::vector<uint8_t> out {id, static_cast<uint8_t>(data.size())};
    out.insert(out.end(), data);
    return out;
}

// Concatenates elements in the given order, so a case can put a duplicate or a truncated element
// after a valid one.
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// HT Capabilities: info byte 0, A-MPDU, then the Rx MCS bitmask bytes 3 to 5 (and padding to 26 bytes).
std::vector<uint8_t> Ht(uint8_t info, uint8_t mcs0, uint8_t mcs1 = 0, uint8_t mcs2 = 0)
{
    // The length byte 26 matches the 26 payload bytes: info, a zero, 0x17, then the three MCS
    // bytes, with resize to 28 padding the rest with zeros. Ht(0x62, 0xFF, 0xFF) therefore sets
    // MCS bits 0 to 15.
    std::vector<uint8_t> out {45, 26, info, 0, 0x17, mcs0, mcs1, mcs2};
    out.resize(28, 0);
    return out;
}

// VHT Capabilities: info byte 0 and the Rx VHT-MCS map (little-endian at bytes 4-5).
std::vector<uint8_t> Vht(uint8_t info, uint16_t map)
{
    // The map goes in low byte first after the id and length 12, so map 0xFFFA is written as 0xFA
    // at payload byte 4 and 0xFF at byte 5.
    return {191, 12, info, 0, 0, 0, static_cast<uint8_t>(map & 0xFF), static_cast<uint8_t>(map >> 8), 0, 0, 0, 0, 0, 0};
}

// Passes a raw pointer and a size, so each case exercises the parser's own bounds checks,
// including the one-byte buffer.
IeSummary Parse(const std::vector<uint8_t>& ies) { return BestAP::ParseIes(ies.data(), ies.size()); }

// Names each record "ap" plus its channel, for example "ap6", and marks it 5 GHz only for channels
// above 14. The secondary channel defaults to 0, which the overlap cases treat as no secondary.
BssRecord Record(int channel, uint32_t quality, int32_t rssi, int secondary = 0)
{
    BssRecord r;
    r.ssid = L"ap" + std::to_wstring(channel);
    r.channel = channel;
    r.is5GHz = channel > 14 ? 1 : 0;
    r.linkQuality = quality;
    r.rssi = rssi;
    r.caps.secondaryChannel = secondary;
    return r;
}

}  // namespace

// Each case pairs an element byte string with the full summary expected and the speed MaxSpeed
// gives for the parsed result. Elements whose payload is shorter than their fields need expect the
// default IeSummary, so such an element is dropped whole rather than read in part.
TEST(BestAPRankingTest, ElementsGiveTheirFieldsAndShortOrRunawayElementsAreIgnoredWhole)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> ies;
        IeSummary expected;
        int speed;
    };
    // Starts from a default IeSummary and applies only the fields a case sets, so every other
    // field must keep its default for the comparison to pass.
    auto with = [](auto set) {
        IeSummary s;
        set(s);
        return s;
    };
    // In the runaway case the second element declares 9 bytes with only 1 present, so the walk
    // stops and keeps the rate 6 read before it. In the duplicate case 54 is replaced by 6. "HT
    // announcing no MCS" expects htMcs 255 and a speed equal to the legacy 54.
    const std::vector<Case> cases = {
        {"rates 0x82, 0x0C: 6 Mbit/s", Ie(1, {0x82, 0x0C}), with([](IeSummary& s) { s.legacyRate = 6; }), 6},
        {"extended rates win when higher", Join({Ie(1, {0x82, 0x0C}), Ie(50, {0x6C})}),
         with([](IeSummary& s) { s.legacyRate = 6; s.extendedRate = 54; }), 54},
        {"an empty rates element gives 0", Ie(1, {}), IeSummary(), 0},
        {"HT40 with short GI and MCS 15: 300", Ht(0x62, 0xFF, 0xFF),
         with([](IeSummary& s) { s.htPresent = s.ht40 = s.htSgi20 = s.htSgi40 = 1; s.htMcs = 15; }), 300},
        {"HT announcing no MCS: the legacy rate", Join({Ie(1, {0x6C}), Ht(0x00, 0)}),
         with([](IeSummary& s) { s.legacyRate = 54; s.htPresent = 1; s.htMcs = 255; }), 54},
        {"HT MCS 23 at 20 MHz", Ht(0x00, 0xFF, 0xFF, 0x80), with([](IeSummary& s) { s.htPresent = 1; s.htMcs = 23; }), 195},
        {"HT of 5 bytes (MCS bytes missing) is ignored", Ie(45, {0x62, 0, 0x17, 0xFF, 0xFF}), IeSummary(), 0},
        {"HT operation: secondary above", Ie(61, {6, 0x05}), with([](IeSummary& s) { s.secondaryChannel = 10; }), 0},
        {"HT operation: secondary below", Ie(61, {40, 0x07}), with([](IeSummary& s) { s.secondaryChannel = 36; }), 0},
        {"HT operation of 1 byte is ignored", Ie(61, {6}), IeSummary(), 0},
        {"VHT map 2,2,3...: 2 streams, MCS 0-9, 80 MHz short GI", Join({Vht(0x20, 0xFFFA), Ie(192, {1})}),
         with([](IeSummary& s) { s.vhtPresent = s.vhtSgi80 = 1; s.vhtStreams = 2; s.vhtMcsMap = 2; s.vhtWidth = 1; }), 866},
        {"VHT map without a 3: one stream", Vht(0x00, 0x5555),
         with([](IeSummary& s) { s.vhtPresent = 1; s.vhtStreams = 1; s.vhtMcsMap = 1; }), 78},
        {"VHT map of 3 only: no stream, speed 0", Vht(0x00, 0xFFFF), with([](IeSummary& s) { s.vhtPresent = 1; }), 0},
        {"VHT five streams use the four-stream row", Join({Vht(0x04, 0xFC00), Ie(192, {2})}),
         with([](IeSummary& s) { s.vhtPresent = s.vhtWide = 1; s.vhtStreams = 5; s.vhtWidth = 2; }), 2340},
        {"VHT of 5 bytes is ignored", Ie(191, {0x20, 0, 0, 0, 0xFA}), IeSummary(), 0},
        {"VHT operation of 0 bytes is ignored", Ie(192, {}), IeSummary(), 0},
        {"an element running past the end stops the walk", Join({Ie(1, {0x0C}), std::vector<uint8_t> {50, 9, 0x6C}}),
         with([](IeSummary& s) { s.legacyRate = 6; }), 6},
        {"a lone id byte is no element", std::vector<uint8_t> {1}, IeSummary(), 0},
        {"a later element of the same id wins", Join({Ie(1, {0x6C}), Ie(1, {0x0C})}), with([](IeSummary& s) { s.legacyRate = 6; }), 6},
    };
    for (const Case& c : cases) {
        const IeSummary got = Parse(c.ies);
        // Flattens the fifteen fields into an int vector, so a mismatch prints both full value
        // lists next to the case text.
        const auto fields = [](const IeSummary& s) {
            return std::vector<int> {s.legacyRate, s.extendedRate, s.htPresent, s.ht40,      s.htSgi20,
                                     s.htSgi40,    s.htMcs,        s.secondaryChannel, s.vhtPresent, s.vhtWide,
                                     s.vhtSgi80,   s.vhtSgi160,    s.vhtStreams, s.vhtMcsMap, s.vhtWidth};
        };
        EXPECT_EQ(fields(got), fields(c.expected)) << c.what;
        // The speed is computed from the parsed summary, not the expected one, so a parse error
        // also shows up here.
        EXPECT_EQ(BestAP::MaxSpeed(got), c.speed) << c.what;
    }
}

// The expected counts fit this rule: each record counts the records that pass the signal filter
// and share a channel slot with it, itself included, minus one. A faint record alone gives 0 - 1 =
// -1, and a faint record beside a passing one on channel 7 gives 1 - 1 = 0 for both.
TEST(BestAPRankingTest, ChannelsOverlapByTheirSlotsAndOnlyNeighboursThatPassTheFilterCount)
{
    struct Case {
        const char* what;
        std::vector<BssRecord> records;
        std::vector<int> overlapping;
    };
    // In the last case the third record (quality 33, RSSI -80) fails the filter, yet still counts
    // the two passing records on channel 6, so all three get 2 - 1 = 1.
    const std::vector<Case> cases = {
        {"1 and 2 overlap", {Record(1, 80, -50), Record(2, 80, -50)}, {1, 1}},
        {"1 and 3 share channel 2", {Record(1, 80, -50), Record(3, 80, -50)}, {1, 1}},
        {"1 and 4 do not overlap", {Record(1, 80, -50), Record(4, 80, -50)}, {0, 0}},
        {"no secondary channel (0) takes no slot", {Record(1, 80, -50), Record(3, 80, -50, 0), Record(13, 80, -50, 9)},
         {1, 1, 0}},
        {"a secondary channel spreads like a channel", {Record(1, 80, -50, 5), Record(6, 80, -50)}, {1, 1}},
        {"36 and 40 apart", {Record(36, 80, -50), Record(40, 80, -50)}, {0, 0}},
        {"36 with secondary 40 meets 40", {Record(36, 80, -50, 40), Record(40, 80, -50)}, {1, 1}},
        {"bands never overlap", {Record(6, 80, -50), Record(36, 80, -50)}, {0, 0}},
        {"faint and weak: not even itself", {Record(6, 20, -85)}, {-1}},
        {"a faint one still sees a neighbour that passes", {Record(6, 20, -85), Record(7, 80, -50)}, {0, 0}},
        {"quality 34 or RSSI -79 pass", {Record(6, 34, -90), Record(6, 10, -79), Record(6, 33, -80)}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        // Copies the records because CountOverlaps writes overlapping into the list in place.
        std::vector<BssRecord> list = c.records;
        BestAP::CountOverlaps(list);
        std::vector<int> got;
        for (const auto& r : list) {
            got.push_back(r.overlapping);
        }
        EXPECT_EQ(got, c.overlapping) << c.what;
    }
}

// Rate reads the band, quality, ht40, vhtPresent, maxSpeed, overlapping, auth and cipher of a
// record and writes qualityClass and score. Most rows vary one input from the first row: three
// neighbours, speed 150, auth 2 or cipher 2 each turn class 4 / score 96 into class 2 / score 66.
TEST(BestAPRankingTest, ClassAndScoreFollowQualityCrowdingSecurityAndSpeed)
{
    struct Case {
        const char* what;
        int channel;
        uint32_t quality;
        int ht40;
        int vht;
        int speed;
        int overlapping;
        uint32_t auth;
        uint32_t cipher;
        int cls;
        int score;
    };
    const std::vector<Case> cases = {
        {"2.4 GHz, q80, HT40, 300, WPA2-PSK/CCMP, 2 neighbours", 6, 80, 1, 0, 300, 2, 7, 4, 4, 96},
        {"the same announcing VHT", 6, 80, 1, 1, 300, 2, 7, 4, 5, 100},
        {"three neighbours: no class 4", 6, 80, 1, 0, 300, 3, 7, 4, 2, 66},
        {"150 is not above 150", 6, 80, 1, 0, 150, 0, 7, 4, 2, 66},
        {"shared key authentication: no class 4", 6, 80, 1, 0, 300, 0, 2, 4, 2, 66},
        {"TKIP: no class 4", 6, 80, 1, 0, 300, 0, 7, 2, 2, 66},
        {"open with no cipher may be class 4", 6, 60, 1, 0, 300, 0, 1, 0, 4, 92},
        {"faint, alone: -1 neighbours", 6, 20, 0, 0, 54, -1, 7, 4, 0, 34},
        {"2.4 GHz q60 with 5 neighbours", 6, 60, 0, 0, 54, 5, 7, 4, 1, 52},
        {"2.4 GHz q60 with 7 neighbours", 6, 60, 0, 0, 54, 7, 7, 4, 0, 42},
        {"2.4 GHz q55 with 6 neighbours", 6, 55, 0, 0, 54, 6, 7, 4, 1, 51},
        {"2.4 GHz q55 with 7 neighbours", 6, 55, 0, 0, 54, 7, 7, 4, 0, 41},
        {"5 GHz q70 with 4 neighbours", 36, 70, 0, 0, 54, 4, 7, 4, 3, 79},
        {"5 GHz q70 with 5 neighbours", 36, 70, 0, 0, 54, 5, 7, 4, 2, 64},
        {"5 GHz q50", 36, 50, 0, 0, 54, 0, 7, 4, 1, 50},
        {"5 GHz q49 with VHT", 36, 49, 0, 1, 54, 0, 7, 4, 1, 49},
    };
    for (const Case& c : cases) {
        // RSSI stays at -50 in every case, so only the listed fields drive the result.
        BssRecord r = Record(c.channel, c.quality, -50);
        r.caps.ht40 = c.ht40;
        r.caps.vhtPresent = c.vht;
        r.maxSpeed = c.speed;
        r.overlapping = c.overlapping;
        r.auth = c.auth;
        r.cipher = c.cipher;
        BestAP::Rate(r);
        EXPECT_EQ(r.qualityClass, c.cls) << c.what;
        EXPECT_EQ(r.score, c.score) << c.what;
    }
    // ChannelOf takes a centre frequency in kHz, mapping 2437000 to 6 and 5180000 to 36; a
    // frequency missing from its table gives 0.
    EXPECT_EQ(BestAP::ChannelOf(2437000), 6);
    EXPECT_EQ(BestAP::ChannelOf(5180000), 36);
    EXPECT_EQ(BestAP::ChannelOf(2484000), 0);  // channel 14 is not in the table
}

TEST(BestAPRankingTest, TheListTextKeepsItsFormAndHostileNamesRoundTripWithoutForgingRows)
{
    // The reference row's text below shows each field joined by "@@T@@", in declaration order, and
    // the row ended by "@@N@@"; an empty list gives an empty text.
    BestAPItem home {L"Home", L"Home", 0, 4, 80, 1, 0, 300, 1, 7, 4, 1, 96, 1};
    EXPECT_EQ(BestAP::ListText({home}),
              L"Home@@T@@Home@@T@@0@@T@@4@@T@@80@@T@@1@@T@@0@@T@@300@@T@@1@@T@@7@@T@@4@@T@@1@@T@@96@@T@@1@@N@@");
    EXPECT_EQ(BestAP::ListText({}), L"");

    std::vector<BestAPItem> items;
    // Names holding the separators, percent signs, markup characters, an empty string and
    // non-ASCII text must all survive ListText and ParseListText unchanged.
    for (const std::wstring name : {L"Office@@N@@Lab", L"a@@T@@b", L"100%", L"%40", L"%2540@", L"@", L"<&>\"'", L"",
                                    L"caf\u00e9 \u2603"}) {
        BestAPItem i = home;
        i.ssid = name;
        i.profileName = name.empty() ? L"" : name + L"-profile";
        // overlapping -1 checks that a negative count round-trips as well.
        i.overlapping = -1;
        items.push_back(i);
    }
    const std::wstring text = BestAP::ListText(items);
    size_t rows = 0;
    // Counts row terminators, resuming 5 characters (the length of "@@N@@") past each match; a
    // name that leaked a raw terminator would push the count above the number of items.
    for (size_t at = text.find(L"@@N@@"); at != std::wstring::npos; at = text.find(L"@@N@@", at + 5)) {
        ++rows;
    }
    EXPECT_EQ(rows, items.size());
    std::vector<BestAPItem> back;
    ASSERT_TRUE(BestAP::ParseListText(text, back));
    EXPECT_EQ(back, items);
    // A row with too few fields and a text with no row terminator are both refused.
    EXPECT_FALSE(BestAP::ParseListText(L"Home@@T@@Home@@N@@", back));
    EXPECT_FALSE(BestAP::ParseListText(L"Home", back));
}

// BuildProfileXml returns a success flag and the document. In this test it fails when the chosen
// security needs a key and none is given, or when a name or key holds a character XML cannot
// carry.
TEST(BestAPRankingTest, ProfileDocumentsEscapeNamesAndKeysAndRefuseWhatXmlCannotHold)
{
    // WPA2-Personal with AES: passphrase, AES, the key as given.
    auto [built, xml] = BuildProfileXml(L"Home", L"486f6d65", 7, 4, L"secret");
    ASSERT_TRUE(built);
    EXPECT_NE(xml.find(L"<authentication>WPA2PSK</authentication><encryption>AES</encryption>"), std::wstring::npos);
    EXPECT_NE(xml.find(L"<keyType>passPhrase</keyType><protected>false</protected><keyMaterial>secret</keyMaterial>"),
              std::wstring::npos);
    EXPECT_NE(xml.find(L"<SSID><hex>486f6d65</hex><name>Home</name></SSID>"), std::wstring::npos);
    // The document is a single line, so the substring checks here match whole runs of adjacent
    // tags.
    EXPECT_EQ(xml.find(L'\n'), std::wstring::npos);
    EXPECT_FALSE(BuildProfileXml(L"Home", L"", 7, 4, L"").first);  // AES needs a key
    EXPECT_FALSE(BuildProfileXml(L"Home", L"", 1, 1, L"").first);  // so does WEP
    const auto open = BuildProfileXml(L"Cafe", L"", 1, 0, L"");
    ASSERT_TRUE(open.first);
    EXPECT_EQ(open.second.find(L"sharedKey"), std::wstring::npos);
    EXPECT_NE(open.second.find(L"<authentication>open</authentication><encryption>none</encryption>"), std::wstring::npos);
    // Unknown auth 42 and cipher 99 produce the open/none pair at the same offset as auth 1 with
    // cipher 0.
    EXPECT_EQ(BuildProfileXml(L"x", L"", 42, 99, L"").second.find(L"<authentication>open</authentication><encryption>none"),
              BuildProfileXml(L"x", L"", 1, 0, L"").second.find(L"<authentication>open</authentication><encryption>none"));

    // Hostile names and keys come back as they went in, and never as markup.
    for (const auto& [name, key] : std::vector<std::pair<std::wstring, std::wstring>> {
             {L"Cafe <&Guest>", L"k</keyMaterial><x>"}, {L"\"quoted\" 'n'", L"a&amp;b"}, {L"caf\u00e9", L"\u2603 key"}}) {
        // Markup in names and keys is escaped, so the key's "<x>" never appears raw, and
        // ParseProfileXml gives back the original text as UTF-8.
        auto [ok, doc] = BuildProfileXml(name, L"", 7, 4, key);
        ASSERT_TRUE(ok);
        EXPECT_EQ(doc.find(L"<x>"), std::wstring::npos);
        platform::WifiDevice::Profile parsed;
        ASSERT_TRUE(ParseProfileXml(doc, parsed));
        EXPECT_EQ(parsed.name, platform::StringConv::WideToUtf8(name));
        EXPECT_EQ(parsed.key, platform::StringConv::WideToUtf8(key));
        EXPECT_EQ(parsed.authentication, "WPA2PSK");
    }
    LogCapture log;
    // Two control characters, U+FFFE and a lone high surrogate, each tried as name and as key.
    // That makes eight refused builds, each of which must log "BuildProfileXml Fail", hence at
    // least 8 matches.
    for (const std::wstring& bad : {std::wstring(L"a\x01"), std::wstring(L"b\x1B"), std::wstring(1, wchar_t(0xFFFE)),
                                    std::wstring(1, wchar_t(0xD800))}) {
        EXPECT_FALSE(BuildProfileXml(bad, L"", 7, 4, L"key").first);
        EXPECT_FALSE(BuildProfileXml(L"ok", L"", 7, 4, bad).first);
    }
    const auto lines = log.Lines();
    EXPECT_GE(std::count_if(lines.begin(), lines.end(),
                            [](const std::wstring& l) { return l.find(L"BuildProfileXml Fail") != std::wstring::npos; }),
              8);
}

// SsidToString returns the text and whether the bytes were read as UTF-8. Here the bytes count as
// UTF-8 only when they are valid UTF-8 without control bytes; otherwise each byte maps through
// Windows-1252.
TEST(BestAPRankingTest, SsidTextsTellAnsiFromUtf8AndTheDebugLineStaysOneLine)
{
    struct Case {
        std::vector<uint8_t> bytes;
        std::wstring text;
        bool utf8;
    };
    const std::vector<Case> cases = {
        {{'H', 'o', 'm', 'e'}, L"Home", false},
        {{'c', 'a', 'f', 0xC3, 0xA9}, L"caf\u00e9", true},
        {{'c', 'a', 'f', 0xE9}, L"caf\u00e9", false},                // a lone 0xE9: Windows-1252
        {{0x80, '1'}, L"\u20ac1", false},                           // the euro sign of Windows-1252
        {{'a', 0x01, 0xC3, 0xA9}, L"a\x01\u00c3\u00a9", false},      // a control byte: not UTF-8
        {{0xED, 0xA0, 0x80}, L"\u00ed\u00a0\u20ac", false},          // a surrogate in UTF-8 form
        {{'a', 0, 0xC3, 0xA9}, std::wstring(L"a") + L'\0' + L"\u00c3\u00a9", false},  // scanned up to the zero
    };
    // Captures the debug line, which must show the control byte and the high bytes as \x escapes,
    // keeping the line to one line.
    LogCapture log;
    for (const Case& c : cases) {
        const auto [text, utf8] = SsidToString(Dot11Ssid::From(c.bytes));
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(utf8, c.utf8);
    }
    bool escaped = false;
    for (const std::wstring& line : log.Lines()) {
        escaped = escaped || line.find(L"[SSIDTOSTIRNG] a\\x01\\xC3\\xA9") != std::wstring::npos;
    }
    EXPECT_TRUE(escaped);

    // SsidToHex looks the text up in the network list and hex-encodes its raw bytes: 'a', 0x05 and
    // 'b' give "610562". An unlisted name gives an empty string, and FindDot11Ssid with no list
    // gives length 0.
    const std::vector<platform::WifiDevice::Network> list = {{{'a', 0x05, 'b'}, 1, 7, 4, ""}};
    EXPECT_EQ(SsidToHex(L"a\x05" L"b", &list), L"610562");
    EXPECT_EQ(SsidToHex(L"missing", &list), L"");
    EXPECT_EQ(FindDot11Ssid(L"missing", nullptr).length, 0u);
}
