#pragma once

#include <string>

// What CustomData must not write into the log. A module declares, once at
// construction, which parts of its custom-data texts carry secrets; the
// logging operation masks them in its line (the module still gets and returns
// the real texts).
//   DeclareJsonMember(type, L"password")     "password":"x" -> "password":"********",
//                                            also inside a JSON document carried as a string
//   DeclareXmlElement(type, L"keyMaterial")  <keyMaterial>x</keyMaterial> -> ********
//   DeclareKey(type, L"Connect")             the whole input and output of that key
class CustomDataMask {
public:
    static constexpr const wchar_t* kMasked = L"********";

    static void DeclareJsonMember(int moduleType, const std::wstring& member);
    static void DeclareXmlElement(int moduleType, const std::wstring& element);
    static void DeclareKey(int moduleType, const std::wstring& key);

    // text with the declared secrets of moduleType masked, for a line of key.
    static std::wstring Apply(int moduleType, const std::wstring& key, const std::wstring& text);

    // Text-level masking, usable on any log text.
    static std::wstring MaskJsonMember(const std::wstring& text, const std::wstring& member);
    static std::wstring MaskXmlElement(const std::wstring& text, const std::wstring& element);
};
